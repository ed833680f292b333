/*
 * Describes a planned render, as text or as JSON, and warns about parameter values outside 0–1.
 * read_shown_values loads the plug-in and asks how it displays the plan's values; plan_text and
 * plan_json then only format the plan and those answers. The lists in ShownValues run parallel to
 * the plan's settings and lanes, so both must belong to the same plan. range_warnings works
 * separately and loads the plug-in only when a value might have been meant as a percentage.
 */
#include "tools/render/announce.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "host/plugin_host.h"
#include "tools/common/formats.h"
#include "tools/common/number.h"
#include "tools/common/plugin_path.h"
#include "tools/common/text.h"

namespace sbhost {

namespace {

// Sets every lane before reading any text, so a text that depends on several parameters sees them
// all at the same end of the automation. Each lane needs at least one point, as front and back are
// undefined on an empty list. The effect is left with these values.
std::vector<std::string> lane_texts(host::Effect& effect, const Automation& automation, bool last) {
  for (const Lane& lane : automation.lanes) {
    effect.set_param(lane.index, last ? lane.points.back().value : lane.points.front().value);
  }
  std::vector<std::string> texts;
  for (const Lane& lane : automation.lanes) {
    texts.push_back(effect.param_text(lane.index));
  }
  return texts;
}

// An index outside the list throws; a negative one does too, because the cast makes it enormous.
const ParamDescription& param(const RenderPlan& plan, std::int32_t index) {
  return plan.plugin.params.at(static_cast<std::size_t>(index));
}

// Empty for a plug-in with no programs.
std::string program_name(const RenderPlan& plan, std::int32_t program) {
  const auto index = static_cast<std::size_t>(program);
  return program >= 0 && index < plan.plugin.programs.size() ? plan.plugin.programs[index] : std::string();
}

// An input without a path is the demo signal. The frames are divided as a double, so 66150 frames
// at 44100 Hz give 1.500 s rather than 1.
std::string input_text(const InputDescription& input) {
  const std::string what = input.path ? *input.path + " (" + input.format_name + ")" : "demo signal";
  return fmt::format("{}: {}, {} Hz, {:.3f} s", what, plural(input.channels, "channel"), input.rate,
                     static_cast<double>(input.frames) / input.rate);
}

// Returns whole lines, or nothing when the plan has no automation, so plan_text can append the
// result without a test. A lane shows only its two ends; one with a single point shows that point
// twice.
std::string automation_text(const RenderPlan& plan, const ShownValues& values) {
  const auto seconds = [&plan](std::int64_t frame) { return static_cast<double>(frame) / plan.input.rate; };
  std::string text;
  if (const auto& change = plan.automation.program_change) {
    text += fmt::format("change   at {:.3f} s to program {} \"{}\"\n", seconds(change->frame), change->program,
                        as_utf8(program_name(plan, change->program)));
  }
  for (std::size_t i = 0; i < plan.automation.lanes.size(); ++i) {
    const Lane& lane = plan.automation.lanes[i];
    const Point& first = lane.points.front();
    const Point& last = lane.points.back();
    text += fmt::format("automate {} {}, {}: {} ({}) at {:.3f} s to {} ({}) at {:.3f} s [{}]\n",
                        shown(param(plan, lane.index).title),
                        lane.interpolation == Interpolation::STEP ? "in steps" : "linear",
                        plural(static_cast<std::int64_t>(lane.points.size()), "point"), first.value,
                        as_utf8(values.first_texts.at(i)), seconds(first.frame), last.value,
                        as_utf8(values.last_texts.at(i)), seconds(last.frame), shown(param(plan, lane.index).unit));
  }
  return text;
}

// Unlike the text form, this lists every point, and by frame instead of seconds, so no position is
// rounded.
Json automation_json(const RenderPlan& plan, const ShownValues& values) {
  Json lanes = Json::array();
  for (std::size_t i = 0; i < plan.automation.lanes.size(); ++i) {
    const Lane& lane = plan.automation.lanes[i];
    Json points = Json::array();
    for (const Point& point : lane.points) {
      points.push_back({{"frame", point.frame}, {"value", json_float(point.value)}});
    }
    lanes.push_back({{"index", lane.index},
                     {"title", json_text(param(plan, lane.index).title)},
                     {"interpolation", lane.interpolation == Interpolation::STEP ? "step" : "linear"},
                     {"points", points},
                     {"first_text", json_text(values.first_texts.at(i))},
                     {"last_text", json_text(values.last_texts.at(i))}});
  }
  // Stays null without a program change, so the key is present either way.
  Json change = nullptr;
  if (const auto& program_change = plan.automation.program_change) {
    change = {{"frame", program_change->frame},
              {"program", program_change->program},
              {"name", json_text(program_name(plan, program_change->program))}};
  }
  return {{"lanes", lanes}, {"program_change", change}, {"warnings", plan.automation.warnings}};
}

// One value to warn about; `source` is the wording the warning opens with, from a setting or from
// a lane.
struct OutOfRange {
  std::string source;
  std::int32_t index = 0;
  float value = 0.0F;
};

// NaN fails both comparisons and so counts as out of range.
bool in_range(float value) { return value >= 0.0F && value <= 1.0F; }

// Whether the plug-in shows `value` / 100 as `value` %: then the user typed
// the percentage the text shows.
bool reads_as_percent(host::Effect& effect, const OutOfRange& given, const ParamDescription& param) {
  // For a given 50 this sets 0.5 and reads the text back: "50%", or "50" with the unit "%",
  // confirms the guess, while "-6.0" with "dB" does not. The parameter keeps the trial value, so
  // the effect passed in must not be one whose state still matters.
  const float fraction = given.value / 100.0F;
  effect.set_param(given.index, fraction);
  const std::string text = effect.param_text(given.index);
  const bool percent = param.unit.find('%') != std::string::npos || text.find('%') != std::string::npos;
  // Without a percent sign find returns npos, and substr then takes the whole text.
  std::string number = text.substr(0, text.find('%'));
  const NumberRead<double> read = read_number<double>(number);
  // The tolerance allows for a display that rounds: at 50 the shown number may be off by 0.05.
  return percent && read.error == NumberError::NONE &&
         std::fabs(read.value - given.value) <= 0.001 * std::max(1.0, std::fabs(static_cast<double>(given.value)));
}

}  // namespace

// `settings` must hold the typed texts in the order of plan.settings, as one index serves both.
// Warnings for settings come first, then those for lanes. The plan itself is not changed.
std::vector<std::string> range_warnings(const RenderPlan& plan, const std::vector<std::string>& settings) {
  std::vector<OutOfRange> found;
  for (std::size_t i = 0; i < plan.settings.size(); ++i) {
    if (!in_range(plan.settings[i].value)) {
      found.push_back({fmt::format(R"(--set "{}")", settings.at(i)), plan.settings[i].index, plan.settings[i].value});
    }
  }
  for (const Lane& lane : plan.automation.lanes) {
    for (const Point& point : lane.points) {
      if (!in_range(point.value)) {
        found.push_back({lane.source, lane.index, point.value});
        break;  // once a lane
      }
    }
  }
  std::vector<std::string> warnings;
  // Filled on the first value that needs it and reused after that, so the plug-in is loaded at
  // most once here, and not at all when no value calls for it.
  std::optional<host::Effect> effect;
  for (const OutOfRange& given : found) {
    std::string reading;
    // Only these values land within 0–1 when divided by 100; -3 or 250 gets the general wording.
    if (given.value > 1.0F && given.value <= 100.0F) {
      if (!effect) {
        effect.emplace(load_plugin(plan.plugin.path));
        if (plan.program) {
          effect->set_program(*plan.program);
        }
      }
      if (reads_as_percent(*effect, given, param(plan, given.index))) {
        reading = fmt::format(": {} would be {} % here", given.value / 100.0F, given.value);
      }
    }
    // `reading` replaces the general ending. A typed Mix=50 can thus end in "50 is outside 0–1:
    // 0.5 would be 50 % here".
    warnings.push_back(
        fmt::format("{}: {} is outside 0–1{}", given.source, given.value,
                    reading.empty() ? ", the range of a parameter's value; it is sent as given" : reading));
  }
  return warnings;
}

// Returns empty lists without loading the plug-in when there is nothing to ask. Otherwise it uses
// an effect of its own, brought to the state in which the render starts: program first, then
// settings.
ShownValues read_shown_values(const RenderPlan& plan) {
  ShownValues values;
  if (plan.settings.empty() && plan.automation.lanes.empty()) {
    return values;
  }
  host::Effect effect = load_plugin(plan.plugin.path);
  if (plan.program) {
    effect.set_program(*plan.program);
  }
  for (const ParamSetting& setting : plan.settings) {
    effect.set_param(setting.index, setting.value);
  }
  // A second loop, so that each value is read after all settings are in place; a parameter set
  // twice shows its final value both times.
  for (const ParamSetting& setting : plan.settings) {
    values.settings.push_back({effect.get_param(setting.index), effect.param_text(setting.index)});
  }
  // Must follow the loop above, since lane_texts overwrites the lanes' parameters; a parameter
  // both set and automated would otherwise show the lane's value as its setting.
  values.last_texts = lane_texts(effect, plan.automation, true);
  values.first_texts = lane_texts(effect, plan.automation, false);
  return values;
}

// Every piece ends with a newline, so optional ones can be left out without a trace: tail, delay
// and preroll appear only when their frame count is above zero.
std::string plan_text(const RenderPlan& plan, const ShownValues& values) {
  std::string text;
  text += fmt::format("plug-in  {} ({})\n", plan.plugin.path, four_char_text(plan.plugin.unique_id));
  text += fmt::format("input    {}\n", input_text(plan.input));
  text += fmt::format("program  {} \"{}\"\n", plan.start_program(), as_utf8(program_name(plan, plan.start_program())));
  for (std::size_t i = 0; i < plan.settings.size(); ++i) {
    const ParamDescription& described = param(plan, plan.settings[i].index);
    // Shows the value as the effect reports it back, not as it was typed. The at() calls throw if
    // `values` holds fewer settings than the plan.
    text += fmt::format("set      {} = {}: {} [{}]\n", shown(described.title), values.settings.at(i).value,
                        as_utf8(values.settings.at(i).text), shown(described.unit));
  }
  text += automation_text(plan, values);
  if (plan.tail_frames > 0) {
    text += fmt::format("tail     {} of silence after the input\n", plural(plan.tail_frames, "frame"));
  }
  if (plan.compensation_frames > 0) {
    text += fmt::format("delay    {} dropped at the start, as many rendered at the end\n",
                        plural(plan.compensation_frames, "frame"));
  }
  text += fmt::format("output   {}: {}, {}, block {}, {}\n", plan.output.string(), describe_format(plan.output_format),
                      plural(plan.channels.outputs, "channel"), plan.block, plan.adding ? "adding" : "replacing");
  if (plan.preroll_frames > 0) {
    text += fmt::format("preroll  {} frames of silence processed first, their output discarded\n", plan.preroll_frames);
  }
  return text;
}

// Gives both the value sent and the value read back for each setting, so a script can tell when
// the effect holds something else.
Json plan_json(const RenderPlan& plan, const ShownValues& values) {
  Json settings = Json::array();
  for (std::size_t i = 0; i < plan.settings.size(); ++i) {
    const ParamDescription& described = param(plan, plan.settings[i].index);
    settings.push_back({{"index", plan.settings[i].index},
                        {"title", json_text(described.title)},
                        {"value", json_float(plan.settings[i].value)},
                        {"read_back", json_float(values.settings.at(i).value)},
                        {"text", json_text(values.settings.at(i).text)},
                        {"unit", json_text(described.unit)}});
  }
  const InputDescription& input = plan.input;
  // For the demo signal both path and format are null. Null is wrapped in Json because the two
  // arms of a conditional need a common type.
  return {{"plugin", {{"path", json_path(plan.plugin.path)}, {"unique_id", four_char_text(plan.plugin.unique_id)}}},
          {"input",
           {{"path", input.path ? json_path(*input.path) : Json(nullptr)},
            {"format", input.path ? Json(input.format_name) : Json(nullptr)},
            {"channels", input.channels},
            {"rate", input.rate},
            {"frames", input.frames}}},
          {"program", {{"index", plan.start_program()}, {"name", json_text(program_name(plan, plan.start_program()))}}},
          {"settings", settings},
          {"automation", automation_json(plan, values)},
          {"channels",
           {{"input_source", plan.channels.input_source},
            {"outputs", plan.channels.outputs},
            {"note", plan.channels.note}}},
          {"preroll_frames", plan.preroll_frames},
          {"tail_frames", plan.tail_frames},
          {"compensation_frames", plan.compensation_frames},
          {"block", plan.block},
          {"processing", plan.adding ? "adding" : "replacing"},
          {"output", {{"path", json_path(plan.output.string())}, {"format", describe_format(plan.output_format)}}}};
}

}  // namespace sbhost
