// sbhost: a command-line host for the plug-in. It shows what a host sees
// (info), plays audio through the effect (render), compares renders (diff),
// lists the plug-ins in folders (scan) and checks one as validators do
// (validate).
#include <array>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>
#include <CLI/CLI.hpp>

#include "tools/common/console.h"
#include "tools/common/early_exit.h"
#include "tools/common/failure.h"
#include "tools/common/interrupt.h"
#include "tools/common/text.h"
#include "tools/diff/diff.h"
#include "tools/info/info.h"
#include "tools/render/render.h"
#include "tools/scan/scan.h"
#include "tools/validate/command.h"

namespace {

// Says `message` and `more` as one error line; throws nothing, even when
// there is no memory left for the line.
int fail(std::string_view message, std::string_view more = {}) noexcept {
  (void)std::fflush(sbhost::out());
  try {
    sbhost::put_err("sbhost: error: " + sbhost::one_line(std::string(message) + std::string(more)) + "\n");
  } catch (...) {
    sbhost::put_err("sbhost: error: out of memory\n");
  }
  return sbhost::STATUS_ERROR;
}

// An option whose text has a default, shown in the help.
void add_with_default(CLI::App* command, const char* name, std::string& value, const char* help, const char* type) {
  command->add_option(name, value, help)->type_name(type)->default_str(value);
}

// What render reads and writes, and a batch's options.
void add_render_files(CLI::App* render, sbhost::RenderOptions& options) {
  render->add_option("--plugin", options.plugin, "Plug-in library (default: the one built beside sbhost)")
      ->type_name("PATH");
  render
      ->add_option("-i,--input", options.inputs,
                   "Input audio file, any format libsndfile reads; its channels feed the plug-in's first inputs, a "
                   "mono file feeds every input (default: a 9 s stereo demo signal). Repeat it for a batch")
      ->type_name("IN");
  render
      ->add_option("-o,--output", options.output,
                   "Output file: .wav, .flac, .aif or .aiff, with one channel per plug-in output; a folder "
                   "(ending in /) for a batch")
      ->type_name("OUT");
  render
      ->add_option("--output-dir", options.output_dir,
                   "A batch's folder: each input is rendered to its own name there, with --output-type's extension")
      ->type_name("DIR");
  add_with_default(render, "--output-type", options.output_type, "A batch's outputs: wav, flac, aif or aiff", "TYPE");
  render->add_option("-j,--jobs", options.jobs, "Files a batch renders at a time (default: the processors)")
      ->type_name("N");
  render
      ->add_option("--timeout", options.timeout,
                   "Seconds a render, or each file of a batch, may take before it is stopped (default: no limit)")
      ->type_name("SECONDS");
  // How a batch's child tells its parent its progress; not for users.
  render->add_option("--progress-fd", options.progress_fd)->group("");
}

// How render drives the plug-in.
void add_render_processing(CLI::App* render, sbhost::RenderOptions& options) {
  render
      ->add_option("--set", options.settings,
                   R"(Set a parameter by index or title to a normalised value ("sin mix=0.5", "4=0.5"); repeatable)")
      ->type_name("PARAM=VALUE");
  render
      ->add_option("--automate", options.automate,
                   "Move a parameter over the render: points of time (seconds, or frames with an f suffix) and "
                   "normalised value, linear between them or, after \"step,\", in steps "
                   R"(("sin mix=0:0,9:1", "sin mode=step,0:0,4.5:1"); repeatable)")
      ->type_name("PARAM=T:V[,T:V]...");
  render
      ->add_option("--automation", options.automation,
                   "Parameter moves and a program change from a JSON file (see the README)")
      ->type_name("FILE.json");
  render->add_option("--program", options.program, "Program to select first, by index or name")->type_name("N");
  add_with_default(render, "--block", options.block, "Frames per processing call, 1 to 65536", "FRAMES");
  add_with_default(render, "--preroll", options.preroll,
                   "Frames of silence to process and discard before the input, as a host's pre-roll does", "N");
  render->add_flag("--adding", options.adding, "Process through the adding entry, on zeroed outputs");
  render
      ->add_option("--format", options.format,
                   "Output samples: float, pcm16 or pcm24 (default: float; pcm24 for FLAC, which holds no float)")
      ->type_name("ENCODING");
  add_with_default(render, "--tail", options.tail, "Seconds of silence rendered after the input, for a reverb's tail",
                   "SECONDS");
  render->add_flag("--compensate", options.compensate,
                   "Drop the plug-in's initial delay at the start and render as many frames more at the end");
}

// The render command's options; they fill `options` as typed.
CLI::App* add_render(CLI::App& app, sbhost::RenderOptions& options) {
  CLI::App* render = app.add_subcommand("render", "Play an audio file, or the built-in demo, through the plug-in");
  add_render_files(render, options);
  add_render_processing(render, options);
  render->add_flag("-q,--quiet", options.quiet, "No progress bar and no announcements; warnings still show");
  render->add_flag("--dry-run", options.dry_run, "Print the plan of the render (no audio, no file) and stop");
  render->add_flag("--json", options.json, "With --dry-run: print the plan as JSON for scripts");
  return render;
}

// What the command line asked for: one command and its options.
struct Commands {
  std::string info_plugin;
  bool info_json = false;
  sbhost::RenderOptions render;
  sbhost::ScanOptions scan;
  sbhost::ValidateOptions validate;
  std::string first;
  std::string second;
  CLI::App* info_command = nullptr;
  CLI::App* render_command = nullptr;
  CLI::App* scan_command = nullptr;
  CLI::App* validate_command = nullptr;
};

void add_info(CLI::App& app, Commands& commands) {
  CLI::App* info = app.add_subcommand("info", "Show what a host sees: the record, the programs and the parameters");
  info->add_option("--plugin", commands.info_plugin, "Plug-in library (default: the one built beside sbhost)")
      ->type_name("PATH");
  info->add_flag("--json", commands.info_json, "Print JSON for scripts instead of a table");
  commands.info_command = info;
}

void add_scan(CLI::App& app, Commands& commands) {
  sbhost::ScanOptions& options = commands.scan;
  CLI::App* scan = app.add_subcommand(
      "scan", "List every VST 2 library under the folders, each tried in a child process with a time limit");
  scan->add_option("DIR", options.folders,
                   "Folders searched recursively (default: those of VST_PATH, else ~/.vst, /usr/local/lib/vst and "
                   "/usr/lib/vst)")
      ->type_name("DIR");
  scan->add_option("--timeout", options.timeout, "Seconds a library may take before it counts as hanging")
      ->type_name("SECONDS")
      ->default_str(options.timeout);
  scan->add_flag("--json", options.json, "Print one JSON document for scripts instead of lines");
  commands.scan_command = scan;
}

void add_diff(CLI::App& app, Commands& commands) {
  CLI::App* diff = app.add_subcommand("diff", "Compare two audio files sample for sample; exit 0 only if identical");
  diff->add_option("A", commands.first, "First audio file")->type_name("FILE")->required();
  diff->add_option("B", commands.second, "Second audio file")->type_name("FILE")->required();
}

int run_command(const Commands& commands) {
  try {
    if (commands.info_command->parsed()) {
      return sbhost::run_info(commands.info_plugin, commands.info_json);
    }
    if (commands.scan_command->parsed()) {
      return sbhost::run_scan(commands.scan);
    }
    if (commands.validate_command->parsed()) {
      return sbhost::run_validate(commands.validate);
    }
    if (commands.render_command->parsed()) {
      return sbhost::run_render(commands.render);
    }
    return sbhost::run_diff(commands.first, commands.second);
  } catch (const sbhost::Interrupted& e) {
    // Cleaned up: the stack is unwound. The shell learns of the signal.
    (void)std::fflush(sbhost::out());
    sbhost::put_err(std::string("sbhost: ") + e.what() + "\n");
    (void)std::fflush(stderr);
    sbhost::end_by_signal(e.signal());
  } catch (const sbhost::Failure& e) {
    const int status = fail(e.what());
    // A write stopped by the file-size limit (SIGXFSZ) or a closed pipe
    // (SIGPIPE) fails first and is told; the shell still learns the signal.
    if (sbhost::interruption() != 0) {
      sbhost::end_by_signal(sbhost::interruption());
    }
    return status;
  } catch (const std::exception& e) {
    return fail("unexpected failure: ", e.what());
  }
}

// An empty value is most often a script's unset variable: taking it as the
// option left out would silently lose what the script meant. Answers the
// message for the first one given.
const char* empty_value(CLI::App& app) {
  struct Rule {
    const char* command;
    const char* option;
    const char* message;
  };
  static constexpr const char* NO_PLUGIN = "--plugin names no file; leave it out for the plug-in built beside sbhost";
  static constexpr std::array<Rule, 6> RULES{{
      {"info", "--plugin", NO_PLUGIN},
      {"render", "--plugin", NO_PLUGIN},
      {"validate", "--plugin", NO_PLUGIN},
      {"render", "--automation", "--automation names no file; leave it out for no moves from a file"},
      {"render", "--format",
       "--format is empty: give float, pcm16 or pcm24, or leave it out for the container's default"},
      {"render", "--program",
       "--program is empty: give an index or a name, or leave it out for the plug-in's own choice"},
  }};
  for (const Rule& rule : RULES) {
    for (const std::string& value : app.get_subcommand(rule.command)->get_option(rule.option)->results()) {
      if (value.empty()) {
        return rule.message;
      }
    }
  }
  return nullptr;
}

int run(int argc, char** argv) {
  CLI::App app{"A command-line host for the Sine Boost plug-in: inspect it, render audio through it, compare renders.",
               "sbhost"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("sbhost ") + SB_VERSION);
  Commands commands;
  add_info(app, commands);
  commands.render_command = add_render(app, commands.render);
  add_scan(app, commands);
  commands.validate_command = sbhost::add_validate_command(app, commands.validate);
  add_diff(app, commands);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return fail(e.what(), " (see sbhost --help)");
  }
  if (const char* message = empty_value(app)) {
    return fail(message);
  }
  // Help and version went to standard output as it is; from here on a
  // plug-in's prints must not mix into ours.
  sbhost::take_standard_output();
  return run_command(commands);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: no file may take a standard stream's number.
  sbhost::open_standard_streams();
  sbhost::guard_against_early_exit();
  int status = sbhost::STATUS_ERROR;
  try {
    status = run(argc, argv);
  } catch (const std::exception& e) {
    status = fail("unexpected failure: ", e.what());
  } catch (...) {
    status = fail("unexpected failure");
  }
  status = sbhost::finish_output(status);
  sbhost::finish_normally();
  return status;
}
