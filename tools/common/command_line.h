// sbhost's command line: a table of subcommands, each declaring its own
// options and running with them, and what every one of them shares.
#pragma once

#include <span>
#include <string>

namespace CLI {
class App;
}  // namespace CLI

namespace sbhost {

// One subcommand of sbhost. `declare` adds its options (and their rules) to
// `command`, whose name and help are the entry's; `run` runs it once the
// whole command line has been read into them, and answers the exit status.
// Either may throw Failure; `run` may throw Interrupted.
struct Subcommand {
  const char* name;
  const char* help;
  // Its exit statuses, "N: meaning" each, for the foot of its help; the
  // manual's EXIT STATUS says the same.
  const char* exit_status;
  void (*declare)(CLI::App& command);
  int (*run)(const CLI::App& command);
};

// The whole of sbhost: reads the command line, runs the one subcommand it
// names, and answers the exit status; an interrupted subcommand ends the
// process by its signal.
int run_command_line(std::span<const Subcommand> subcommands, int argc, char** argv);

// The --plugin option every subcommand that loads the plug-in has.
constexpr const char* PLUGIN_HELP =
    "Plug-in library: a path, or a file name looked for in the working folder, then in VST_PATH's folders or "
    "~/.vst, /usr/local/lib/vst and /usr/lib/vst (default: Sine Boost, installed with sbhost or built beside it)";
constexpr const char* EMPTY_PLUGIN =
    "--plugin names no file; leave it out for the plug-in built beside sbhost or installed with it";
void add_plugin_option(CLI::App& command, std::string& plugin);

// An empty value is most often a script's unset variable: taking it as the
// option left out would silently lose what the script meant. Throws Failure
// with `message` when `option` of `command` was given an empty value.
void refuse_empty(const CLI::App& command, const char* option, const char* message);

}  // namespace sbhost
