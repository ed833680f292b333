/*
 * Holds the table that defines the render command's options and turns the texts they collect into
 * a typed RenderRequest. Each row ties option names and help to a RenderOptions field, and
 * command.cpp walks the table both to declare the options and to look for empty values. Block
 * size, preroll and tail stay text until parse_request checks them, so a bad one ends in a Failure
 * that quotes it. parse_request handles one input and one output, which its caller passes in;
 * is_batch tells when the options call for a batch.
 */
#include "tools/render/options.h"

#include <array>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "tools/common/audio_file.h"
#include "tools/common/command_line.h"
#include "tools/common/failure.h"
#include "tools/common/number.h"
#include "tools/common/text.h"
#include "tools/render/demo_signal.h"

namespace sbhost {

namespace {

constexpr std::int64_t MAX_BLOCK = 65536;
// The effect counts its frames in 32 bits; a longer preroll would only wrap.
constexpr std::int64_t MAX_PREROLL = 2147483647;
// Hours of silence are a typing error, not a reverb's tail.
constexpr double MAX_TAIL_SECONDS = 3600.0;

// `what` names the value in the message.
std::int64_t whole_number(const std::string& text, std::int64_t lowest, std::int64_t highest, const char* what) {
  const std::optional<std::int64_t> number = parse_number<std::int64_t>(text, lowest, highest);
  if (!number) {
    throw Failure(fmt::format("{} \"{}\" is not a whole number from {} to {}", what, text, lowest, highest));
  }
  return *number;
}

// Splits at the last equals sign, so a title may hold one itself: "a=b=0.5" gives the name "a=b"
// and the value text "0.5". A name of nothing but blanks is refused, as in "=0.5". The whole text
// is kept beside the parts.
SettingRequest parse_setting(const std::string& text) {
  const auto equals = text.rfind('=');
  if (equals == std::string::npos || trim_blanks(std::string_view(text).substr(0, equals)).empty()) {
    throw Failure("--set \"" + text + "\" is not PARAM=VALUE");
  }
  const float value = parse_value(std::string_view(text).substr(equals + 1), "--set \"" + text + "\"");
  return {text, std::string(trim_blanks(std::string_view(text).substr(0, equals))), value};
}

// Help texts that name a limit or a length take it from where it is kept.
const std::string& input_help() {
  // Static because the option table keeps only the c_str() pointer, which has to stay valid as
  // long as the table does; the length comes out as 9 s.
  static const std::string text = fmt::format(
      "Input audio file, any format libsndfile reads; its channels feed the plug-in's first inputs, a mono file "
      "feeds every input (default: a {} s stereo demo signal). Repeat it for a batch; a folder, in a batch, gives "
      "the audio files directly in it, in name order",
      DEMO_FRAMES / DEMO_RATE);
  return text;
}

const std::string& block_help() {
  static const std::string text = fmt::format("Frames per processing call, 1 to {}", MAX_BLOCK);
  return text;
}

}  // namespace

std::span<const RenderOptionSpec> render_option_specs() {
  using O = RenderOptions;
  // The size is written out and must follow the rows: one row too many does not compile, one too
  // few leaves a blank spec at the end that would still be declared. The field's type decides how
  // a row is declared: bool members become flags and may have a null type, while text and list
  // members need one, since it is passed to type_name. The last column is the message for a value
  // given empty, or null where that is not checked.
  static const std::array<RenderOptionSpec, 22> SPECS{{
      {"--plugin", "PATH", PLUGIN_HELP, &O::plugin, true, EMPTY_PLUGIN},
      {"-i,--input", "IN", input_help().c_str(), &O::inputs, false, nullptr},
      {"-o,--output", "OUT",
       "Output file: .wav, .flac, .aif or .aiff, with one channel per plug-in output; a folder (ending in /) for a "
       "batch",
       &O::output, false, nullptr},
      {"--output-dir", "DIR",
       "A batch's folder: each input is rendered to its own name there, with --output-type's extension", &O::output_dir,
       false, nullptr},
      {"--output-type", "TYPE", "A batch's outputs: wav, flac, aif or aiff", &O::output_type, false, nullptr},
      {"-j,--jobs", "N", "Files a batch renders at a time (default: the processors)", &O::jobs, false, nullptr},
      // The batch times each file itself: its renders get no limit of their own.
      {"--timeout", "SECONDS",
       "Seconds a render, or each file of a batch, may take before it is stopped (default: no limit)", &O::timeout,
       false, "--timeout is empty: give a number of seconds, or leave it out for no limit"},
      {"--set", "PARAM=VALUE",
       R"(Set a parameter by index or title to a normalised value, 0 to 1 ("sin mix=0.5", "4=0.5"); repeatable)",
       &O::settings, true, nullptr},
      {"--automate", "PARAM=T:V[,T:V]...",
       "Move a parameter over the render: points of time (seconds, or frames with an f suffix) and normalised "
       "value, linear between them or, after \"step,\", in steps "
       R"(("sin mix=0:0,9:1", "sin mode=step,0:0,4.5:1"); repeatable)",
       &O::automate, true, nullptr},
      {"--automation", "FILE.json",
       "Parameter moves and a program change from a JSON file (its keys: man sbhost, AUTOMATION FILE; "
       "/usr/share/doc/sine-boost/docs/sbhost.md)",
       &O::automation, true, "--automation names no file; leave it out for no moves from a file"},
      {"--program", "N", "Program to select first, by index or name", &O::program, true,
       "--program is empty: give an index or a name, or leave it out for the plug-in's own choice"},
      {"--state", "FILE.json",
       "A state file (see sbhost state) loaded before --program and --set: its chunk, then its program and values",
       &O::state, true, "--state names no file; leave it out to start from the plug-in's own state"},
      {"--state-any-plugin", nullptr,
       "Load --state even when it was made for a plug-in of another unique id or parameter count", &O::state_any_plugin,
       true, nullptr},
      {"--block", "FRAMES", block_help().c_str(), &O::block, true, nullptr},
      {"--preroll", "N", "Frames of silence to process and discard before the input, as a host's pre-roll does",
       &O::preroll, true, nullptr},
      {"--adding", nullptr, "Process through the adding entry, on zeroed outputs", &O::adding, true, nullptr},
      {"--format", "ENCODING",
       "Output samples: float, pcm16, pcm24, pcm32, or same: each input's own where the output holds it (default: "
       "float; pcm24 for FLAC, which holds no float)",
       &O::format, true, "--format is empty: give float, pcm16 or pcm24, or leave it out for the container's default"},
      {"--tail", "SECONDS", "Seconds of silence rendered after the input, for a reverb's tail (0 to 3600)", &O::tail,
       true, nullptr},
      {"--compensate", nullptr,
       "Drop the plug-in's initial delay at the start and render as many frames more at the end", &O::compensate, true,
       nullptr},
      {"-q,--quiet", nullptr, "No progress bar and no announcements; warnings still show", &O::quiet, false, nullptr},
      {"--dry-run", nullptr, "Print the plan of the render (no audio, no file) and stop", &O::dry_run, false, nullptr},
      {"--json", nullptr, "With --dry-run: print the plan as JSON for scripts", &O::json, false, nullptr},
  }};
  return SPECS;
}

// Takes what follows the last comma, so the long name has to come last in a row: "-i,--input"
// gives "--input". Without a comma rfind gives npos, and npos + 1 wraps to 0, which keeps the
// whole name, as for "--set".
std::string long_name(const RenderOptionSpec& spec) {
  const std::string_view names = spec.names;
  return std::string(names.substr(names.rfind(',') + 1));
}

// One sign is enough: several inputs, an output folder, or an output ending in a slash, so a
// single input with "out/" is a batch too. One folder as the input does not make a batch by
// itself. back() needs the test for empty before it.
bool is_batch(const RenderOptions& options) {
  return options.inputs.size() > 1 || !options.output_dir.empty() ||
         (!options.output.empty() && options.output.back() == '/');
}

RenderRequest parse_request(const RenderOptions& options, const std::optional<std::string>& input,
                            const std::string& output) {
  RenderRequest request;
  request.plugin = options.plugin;
  request.input = input;
  request.output = output;
  request.program = options.program;
  request.block = static_cast<std::int32_t>(whole_number(options.block, 1, MAX_BLOCK, "block size"));
  request.preroll = whole_number(options.preroll, 0, MAX_PREROLL, "preroll");
  // "same" is no encoding of its own, so it sets a flag and leaves the format unset; an empty text
  // leaves both alone, and choose_output_format picks a default when it gets no encoding.
  if (options.format == "same") {
    request.same_encoding = true;
  } else if (!options.format.empty()) {
    request.format = encoding_named(options.format);
  }
  const std::optional<double> tail = parse_number<double>(options.tail, 0.0, MAX_TAIL_SECONDS);
  if (!tail) {
    throw Failure(fmt::format("--tail \"{}\" is not a number of seconds from 0 to {}", options.tail, MAX_TAIL_SECONDS));
  }
  request.tail_seconds = *tail;
  for (const std::string& text : options.settings) {
    request.settings.push_back(parse_setting(text));
  }
  // The file's moves replace request.moves as a whole, so they must be read before the --automate
  // lanes are added further down; in the other order those lanes would be lost.
  if (!options.automation.empty()) {
    request.moves = read_automation_file(options.automation);
  }
  if (!options.state.empty()) {
    request.state = read_state_file(options.state);
  }
  request.state_any_plugin = options.state_any_plugin;
  for (const std::string& text : options.automate) {
    request.moves.lanes.push_back(parse_automate(text));
  }
  request.compensate = options.compensate;
  request.adding = options.adding;
  // A missing input means the demo signal, so an empty name is refused rather than taken for one.
  if (input && input->empty()) {
    throw Failure("-i names no file; leave -i out to render the demo signal");
  }
  if (input && same_file(*input, output)) {
    throw Failure(fmt::format("-o {} is the input file; the render would replace what it reads", output));
  }
  return request;
}

}  // namespace sbhost
