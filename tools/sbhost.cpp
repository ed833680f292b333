// sbhost: a command-line host for the plug-in. It shows what a host sees
// (info), plays audio through the effect (render), compares renders (diff)
// and lists the plug-ins in folders (scan).
#include <cstdio>
#include <exception>
#include <string>

#include <fmt/core.h>
#include <CLI/CLI.hpp>

#include "tools/audio_diff.h"
#include "tools/console.h"
#include "tools/failure.h"
#include "tools/info.h"
#include "tools/render.h"
#include "tools/scan.h"
#include "tools/validate/command.h"

namespace {

int fail(const std::string& message) {
  (void)std::fflush(sbhost::out());
  fmt::print(stderr, "sbhost: error: {}\n", message);
  return sbhost::STATUS_ERROR;
}

int run(int argc, char** argv) {
  CLI::App app{"A command-line host for the Sine Boost plug-in: inspect it, render audio through it, compare renders.",
               "sbhost"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("sbhost ") + SB_VERSION);

  std::string info_plugin;
  bool json = false;
  CLI::App* info = app.add_subcommand("info", "Show what a host sees: the record, the programs and the parameters");
  info->add_option("--plugin", info_plugin, "Plug-in library (default: the one built beside sbhost)")
      ->type_name("PATH");
  info->add_flag("--json", json, "Print JSON for scripts instead of a table");

  sbhost::RenderOptions render_options;
  CLI::App* render = app.add_subcommand("render", "Play an audio file, or the built-in demo, through the plug-in");
  render->add_option("--plugin", render_options.plugin, "Plug-in library (default: the one built beside sbhost)")
      ->type_name("PATH");
  CLI::Option* input =
      render
          ->add_option("-i,--input", render_options.input,
                       "Input audio file, any format libsndfile reads; its channels feed the plug-in's first inputs, a "
                       "mono file feeds every input (default: a 9 s stereo demo signal)")
          ->type_name("IN");
  render
      ->add_option("-o,--output", render_options.output,
                   "Output file: .wav, .flac, .aif or .aiff, with one channel per plug-in output")
      ->type_name("OUT")
      ->required();
  render
      ->add_option("--set", render_options.settings,
                   R"(Set a parameter by index or title to a normalised value ("sin mix=0.5", "4=0.5"); repeatable)")
      ->type_name("PARAM=VALUE");
  render
      ->add_option("--automate", render_options.automate,
                   "Move a parameter over the render: points of time (seconds, or frames with an f suffix) and "
                   "normalised value, linear between them or, after \"step,\", in steps "
                   R"(("sin mix=0:0,9:1", "sin mode=step,0:0,4.5:1"); repeatable)")
      ->type_name("PARAM=T:V[,T:V]...");
  render
      ->add_option("--automation", render_options.automation,
                   "Parameter moves and a program change from a JSON file (see the README)")
      ->type_name("FILE.json");
  render->add_option("--program", render_options.program, "Program to select first, by index or name")->type_name("N");
  render->add_option("--block", render_options.block, "Frames per processing call, 1 to 65536")
      ->type_name("FRAMES")
      ->default_str(render_options.block);
  render
      ->add_option("--preroll", render_options.preroll,
                   "Frames of silence to process and discard before the input, as a host's pre-roll does")
      ->type_name("N")
      ->default_str(render_options.preroll);
  render->add_flag("--adding", render_options.adding, "Process through the adding entry, on zeroed outputs");
  render
      ->add_option("--format", render_options.format,
                   "Output samples: float, pcm16 or pcm24 (default: float; pcm24 for FLAC, which holds no float)")
      ->type_name("ENCODING");
  render->add_option("--tail", render_options.tail, "Seconds of silence rendered after the input, for a reverb's tail")
      ->type_name("SECONDS")
      ->default_str(render_options.tail);
  render->add_flag("--compensate", render_options.compensate,
                   "Drop the plug-in's initial delay at the start and render as many frames more at the end");
  render->add_flag("-q,--quiet", render_options.quiet, "No progress bar and no announcements; warnings still show");

  sbhost::ScanOptions scan_options;
  CLI::App* scan = app.add_subcommand(
      "scan", "List every VST 2 library under the folders, each tried in a child process with a time limit");
  scan->add_option("DIR", scan_options.folders,
                   "Folders searched recursively (default: those of VST_PATH, else ~/.vst, /usr/local/lib/vst and "
                   "/usr/lib/vst)")
      ->type_name("DIR");
  scan->add_option("--timeout", scan_options.timeout, "Seconds a library may take before it counts as hanging")
      ->type_name("SECONDS")
      ->default_str(scan_options.timeout);
  scan->add_flag("--json", scan_options.json, "Print one JSON document for scripts instead of lines");

  sbhost::ValidateOptions validate_options;
  CLI::App* validate = sbhost::add_validate_command(app, validate_options);

  std::string first;
  std::string second;
  CLI::App* diff = app.add_subcommand("diff", "Compare two audio files sample for sample; exit 0 only if identical");
  diff->add_option("A", first, "First audio file")->type_name("FILE")->required();
  diff->add_option("B", second, "Second audio file")->type_name("FILE")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return fail(std::string(e.what()) + " (see sbhost --help)");
  }

  // Help and version went to standard output as it is; from here on a
  // plug-in's prints must not mix into ours.
  sbhost::take_standard_output();
  try {
    if (info->parsed()) {
      return sbhost::run_info(info_plugin, json);
    }
    if (scan->parsed()) {
      return sbhost::run_scan(scan_options);
    }
    if (validate->parsed()) {
      return sbhost::run_validate(validate_options);
    }
    if (render->parsed()) {
      render_options.input_given = input->count() > 0;
      return sbhost::run_render(render_options);
    }
    return sbhost::run_diff(first, second);
  } catch (const sbhost::Failure& e) {
    return fail(e.what());
  } catch (const std::exception& e) {
    return fail(std::string("unexpected failure: ") + e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (...) {
    // Only the command-line set-up is left to throw here.
    return fail("cannot set up the command line");
  }
}
