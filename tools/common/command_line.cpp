#include "tools/common/command_line.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <CLI/CLI.hpp>

#include "tools/common/console.h"
#include "tools/common/early_exit.h"
#include "tools/common/failure.h"
#include "tools/common/interrupt.h"
#include "tools/common/names.h"
#include "tools/common/text.h"

namespace sbhost {

namespace {

// Says `message` and `more` as one error line; throws nothing, even when
// there is no memory left for the line.
int fail(std::string_view message, std::string_view more = {}) noexcept {
  (void)std::fflush(out());
  try {
    put_err("sbhost: error: " + one_line(std::string(message) + std::string(more)) + "\n");
  } catch (...) {
    put_err("sbhost: error: out of memory\n");
  }
  return STATUS_ERROR;
}

// A first word that is no subcommand: CLI11 would only say that one is
// required, so the user learns here which they most likely meant.
std::optional<std::string> unknown_subcommand(std::span<const Subcommand> subcommands, int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    return std::nullopt;
  }
  const std::string typed = argv[1];
  std::vector<std::string> names;
  for (const Subcommand& subcommand : subcommands) {
    if (typed == subcommand.name) {
      return std::nullopt;
    }
    names.emplace_back(subcommand.name);
  }
  const std::optional<std::string> meant = closest_match(names, typed);
  if (meant) {
    return fmt::format("unknown subcommand \"{}\"; did you mean {}? (see sbhost --help)", printable(typed), *meant);
  }
  std::string choices;
  for (std::size_t at = 0; at < names.size(); ++at) {
    choices += (at == 0 ? "" : at + 1 == names.size() ? " or " : ", ") + names[at];
  }
  return fmt::format("unknown subcommand \"{}\": use {} (see sbhost --help)", printable(typed), choices);
}

int run_parsed(const Subcommand& subcommand, const CLI::App& command) {
  try {
    return subcommand.run(command);
  } catch (const Interrupted& e) {
    // Cleaned up: the stack is unwound. The shell learns of the signal.
    (void)std::fflush(out());
    put_err(std::string("sbhost: ") + e.what() + "\n");
    (void)std::fflush(stderr);
    end_by_signal(e.signal());
  } catch (const Failure& e) {
    const int status = fail(e.what());
    // A write stopped by the file-size limit (SIGXFSZ) or a closed pipe
    // (SIGPIPE) fails first and is told; the shell still learns the signal.
    if (interruption() != 0) {
      end_by_signal(interruption());
    }
    return status;
  } catch (const std::exception& e) {
    return fail("unexpected failure: ", e.what());
  }
}

// Help and version go out as everything else does, so that a failed write
// is told with its own reason (std::cout's would be lost).
int print_and_exit(const CLI::App& app, const CLI::Error& e) {
  std::ostringstream text;
  const int status = app.exit(e, text, std::cerr);
  put_out(text.str());
  return status;
}

int run(std::span<const Subcommand> subcommands, int argc, char** argv) {
  CLI::App app{"A command-line host for the Sine Boost plug-in: inspect it, render audio through it, compare renders.",
               "sbhost"};
  app.require_subcommand(1);
  app.footer("Every subcommand with examples: /usr/share/doc/sine-boost/docs/sbhost.md (the Debian package)");
  app.set_version_flag("--version", std::string("sbhost ") + SB_VERSION);
  std::vector<CLI::App*> commands;
  for (const Subcommand& subcommand : subcommands) {
    CLI::App* command = app.add_subcommand(subcommand.name, subcommand.help);
    subcommand.declare(*command);
    // After what the command's own foot says (validate's list of checks).
    const std::string foot = command->get_footer();
    command->footer((foot.empty() ? "" : foot + "\n\n") + "Exit status: " + subcommand.exit_status +
                    "; interrupted, it ends by the signal, having removed what it began.");
    commands.push_back(command);
  }
  if (const std::optional<std::string> message = unknown_subcommand(subcommands, argc, argv)) {
    return fail(*message);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return print_and_exit(app, e);
  } catch (const CLI::CallForAllHelp& e) {
    return print_and_exit(app, e);
  } catch (const CLI::CallForVersion& e) {
    return print_and_exit(app, e);
  } catch (const CLI::ParseError& e) {
    return fail(e.what(), " (see sbhost --help)");
  }
  // Help and version went to standard output as it is; from here on a
  // plug-in's prints must not mix into ours.
  take_standard_output();
  for (std::size_t at = 0; at < commands.size(); ++at) {
    if (commands[at]->parsed()) {
      return run_parsed(subcommands[at], *commands[at]);
    }
  }
  return fail("no subcommand given (see sbhost --help)");
}

}  // namespace

int run_command_line(std::span<const Subcommand> subcommands, int argc, char** argv) {
  // Before anything is opened: no file may take a standard stream's number.
  open_standard_streams();
  guard_against_early_exit();
  int status = STATUS_ERROR;
  try {
    status = run(subcommands, argc, argv);
  } catch (const std::exception& e) {
    status = fail("unexpected failure: ", e.what());
  } catch (...) {
    status = fail("unexpected failure");
  }
  status = finish_output(status);
  finish_normally();
  return status;
}

void add_plugin_option(CLI::App& command, std::string& plugin) {
  command.add_option("--plugin", plugin, PLUGIN_HELP)->type_name("PATH");
}

void refuse_empty(const CLI::App& command, const char* option, const char* message) {
  for (const std::string& value : command.get_option(option)->results()) {
    if (value.empty()) {
      throw Failure(message);
    }
  }
}

}  // namespace sbhost
