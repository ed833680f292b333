#include "tools/render/options.h"

#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "tools/common/audio_file.h"
#include "tools/common/failure.h"
#include "tools/common/number.h"
#include "tools/common/text.h"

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

SettingRequest parse_setting(const std::string& text) {
  const auto equals = text.rfind('=');
  if (equals == std::string::npos || trim_blanks(std::string_view(text).substr(0, equals)).empty()) {
    throw Failure("--set \"" + text + "\" is not PARAM=VALUE");
  }
  const float value = parse_value(std::string_view(text).substr(equals + 1), "--set \"" + text + "\"");
  return {text, std::string(trim_blanks(std::string_view(text).substr(0, equals))), value};
}

}  // namespace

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
  if (!options.format.empty()) {
    request.format = encoding_named(options.format);
  }
  const std::optional<double> tail = parse_number<double>(options.tail, 0.0, MAX_TAIL_SECONDS);
  if (!tail) {
    throw Failure("--tail \"" + options.tail + "\" is not a number of seconds from 0 to 3600");
  }
  request.tail_seconds = *tail;
  for (const std::string& text : options.settings) {
    request.settings.push_back(parse_setting(text));
  }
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
  if (input && input->empty()) {
    throw Failure("-i names no file; leave -i out to render the demo signal");
  }
  if (input && same_file(*input, output)) {
    throw Failure(fmt::format("-o {} is the input file; the render would replace what it reads", output));
  }
  return request;
}

}  // namespace sbhost
