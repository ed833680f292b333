/*
 * Turns a parsed request and the descriptions of the input and the plug-in into a RenderPlan,
 * throwing Failure at the first thing that cannot be done. make_plan drives the local helpers in
 * an order that matters: the plug-in's channel counts are checked before anything uses them, the
 * tail is converted to frames before the automation, which needs the whole length, and the output
 * format is settled last from the channels and frames to be written. No state is kept between
 * calls; results leave only through the returned plan.
 */
#include "tools/render/plan.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "frame/host_record.h"
#include "host/plugin_host.h"
#include "tools/common/failure.h"
#include "tools/common/formats.h"
#include "tools/common/names.h"
#include "tools/common/text.h"

namespace sbhost {

namespace {

// The index of the parameter that `name` means; `source` says where the
// name was written.
std::int32_t param_index(const PluginDescription& plugin, std::string_view name, const std::string& source) {
  // The titles are kept in a local because a failed lookup needs them again to suggest close
  // names.
  const std::vector<std::string> titles = plugin.titles();
  const std::optional<std::int32_t> index = find_named(titles, name);
  if (!index) {
    const std::int32_t count = plugin.param_count;
    throw Failure(fmt::format(R"({}: unknown parameter "{}"; give an index from 0 to {} or a title{})", source, name,
                              count - 1, count > 0 ? " (closest: " + close_names(titles, name) + ")" : ""));
  }
  return *index;
}

// The program that `name` means; `source`, when not empty, says where the
// name was written.
std::int32_t program_index(const PluginDescription& plugin, std::string_view name, const std::string& source) {
  const std::optional<std::int32_t> program = find_named(plugin.programs, name);
  if (!program) {
    throw Failure(fmt::format(R"({}{}unknown program "{}": give 0 to {} or a program's name)", source,
                              source.empty() ? "" : ": ", name, plugin.program_count - 1));
  }
  return *program;
}

// The two modes are checked separately, so a plug-in with only one kind of processing passes when
// that kind is asked for. The range test comes before the tests for zero: a count of zero is in
// range and gets its own message, while a negative or excessive one never reaches the loop in
// map_channels.
void check_plugin(const PluginDescription& plugin, bool adding) {
  if (!adding && !host::offers_replacing(plugin.has_replacing, plugin.flags)) {
    throw Failure("the plug-in offers no replacing processing; render with --adding");
  }
  if (adding && !plugin.has_adding) {
    throw Failure("the plug-in offers no adding processing; render without --adding");
  }
  for (const auto& [count, what] : {std::pair{plugin.inputs, "inputs"}, std::pair{plugin.outputs, "outputs"}}) {
    if (count < 0 || count > host::MAX_CHANNELS) {
      throw Failure(fmt::format("the plug-in declares {} {}; that is not a real plug-in", count, what));
    }
  }
  if (plugin.inputs == 0) {
    throw Failure("the plug-in has no audio inputs: it is an instrument, and render plays audio through effects");
  }
  if (plugin.outputs == 0) {
    throw Failure("the plug-in has no audio outputs");
  }
}

// Both ends are included: 3 and 6 give "3-6", 3 and 3 give just "3".
std::string numbered(int first, int last) {
  return first == last ? fmt::format("{}", first) : fmt::format("{}-{}", first, last);
}

// Channels are numbered from 1 here, while the map itself counts from 0. Equal counts match no
// branch and leave the note empty. A file of 2 channels into 4 inputs reads "input channels 1-2
// feed plug-in inputs 1-2; inputs 3-4 get silence".
std::string channel_note(int file_channels, std::int32_t inputs, std::int32_t outputs) {
  std::string note;
  if (file_channels == 1 && inputs > 1) {
    note = inputs == 2 ? std::string("the mono input feeds both inputs of the plug-in")
                       : fmt::format("the mono input feeds all {} inputs of the plug-in", inputs);
  } else if (file_channels < inputs) {
    note = fmt::format("input channels {} feed plug-in inputs {}; inputs {} get silence", numbered(1, file_channels),
                       numbered(1, file_channels), numbered(file_channels + 1, inputs));
  } else if (file_channels > inputs) {
    // With 6 file channels and 2 inputs, 4 are unused and the note names channels 3-6.
    const int unused = file_channels - inputs;
    note = fmt::format("the plug-in has {}: input channels {} feed {}, channel{} {} {} not used",
                       plural(inputs, "input"), numbered(1, inputs), inputs == 1 ? "it" : "them",
                       unused == 1 ? "" : "s", numbered(inputs + 1, file_channels), unused == 1 ? "is" : "are");
  }
  // The output's channel count only extends a note already begun; it does not start one by itself.
  if (outputs != file_channels && !note.empty()) {
    note += fmt::format("; the output has the plug-in's {}", plural(outputs, "channel"));
  }
  return note;
}

// The plug-in's first inputs take the source's channels in order; a mono
// source feeds every input; inputs beyond the source's channels get silence.
ChannelMap map_channels(int file_channels, std::int32_t inputs, std::int32_t outputs) {
  ChannelMap map{file_channels, {}, outputs, channel_note(file_channels, inputs, outputs)};
  for (int input = 0; input < inputs; ++input) {
    // A mono file into 2 inputs gives {0, 0}; 2 channels into 4 inputs give {0, 1, SILENCE,
    // SILENCE}; 6 channels into 2 inputs give {0, 1}. deinterleave fills an input with zeros for
    // any negative entry, so SILENCE must stay below zero.
    map.input_source.push_back(file_channels == 1 ? 0 : input < file_channels ? input : ChannelMap::SILENCE);
  }
  return map;
}

}  // namespace

RenderPlan make_plan(const RenderRequest& request, const InputDescription& input, const PluginDescription& plugin) {
  check_plugin(plugin, request.adding);
  RenderPlan plan;
  plan.plugin = plugin;
  plan.input = input;
  plan.output = request.output;
  if (request.state) {
    plan.state = state_to_load(*request.state, plugin, request.state_any_plugin);
  }
  if (!request.program.empty()) {
    plan.program = program_index(plugin, request.program, {});
  }
  for (const SettingRequest& setting : request.settings) {
    // One entry is pushed per request, in the same order, so index i means the same setting in
    // both lists; the conflict message below relies on that to quote the user's text.
    plan.settings.push_back({param_index(plugin, setting.name, "--set \"" + setting.text + "\""), setting.value});
  }
  const Names names{
      [&plugin](std::string_view name, const std::string& where) { return param_index(plugin, name, where); },
      [&plugin](std::string_view name, const std::string& where) { return program_index(plugin, name, where); }};
  // Rounded to the nearest frame at the input's rate: 0.0001 s at 44100 Hz is 4.41, so 4 frames.
  plan.tail_frames = std::llround(request.tail_seconds * input.rate);
  // The length given covers the input and the tail, but neither the pre-roll nor the delay
  // compensation.
  plan.automation = resolve_automation(request.moves, input.rate, input.frames + plan.tail_frames, names);
  // An automated parameter holds its first point's value from the first
  // frame on: a setting of it would change nothing, as a parameter
  // automated twice would not.
  for (std::size_t i = 0; i < plan.settings.size(); ++i) {
    // Only a clash with an automation lane is refused; two settings of the same parameter both
    // stay in the plan, in order.
    for (const Lane& lane : plan.automation.lanes) {
      if (lane.index == plan.settings[i].index) {
        throw Failure(fmt::format(R"(--set "{}": parameter {} is automated already by {}, which sets it from the )"
                                  "first frame on; drop one of the two",
                                  printable(request.settings[i].text), lane.index, lane.source));
      }
    }
  }
  plan.channels = map_channels(input.channels, plugin.inputs, plugin.outputs);
  std::optional<SampleFormat> encoding = request.format;
  if (request.same_encoding) {
    // The encoding kept from the input replaces whatever request.format held, and a note travels
    // with the plan when there is something to tell.
    KeptEncoding kept = keep_encoding(input.format, request.output);
    encoding = kept.encoding;
    if (!kept.note.empty()) {
      plan.notes.push_back(std::move(kept.note));
    }
  }
  // The output has as many channels as the plug-in has outputs, whatever the file had, and keeps
  // the input's rate.
  const OutputFormat chosen = choose_output_format(request.output, encoding, plugin.outputs, input.rate);
  plan.output_format = chosen.code;
  plan.clips = chosen.clips;
  plan.block = request.block;
  plan.adding = request.adding;
  plan.preroll_frames = request.preroll;
  // A negative delay counts as none, as it would otherwise shorten silence_frames(). With a delay
  // of 512 and a tail of 1000 frames, 1512 frames of silence follow the input.
  plan.compensation_frames = request.compensate ? std::max(plugin.initial_delay, 0) : 0;
  // Known before a frame is processed: a file its container cannot count
  // is never begun. The delay's frames are processed, not written.
  plan.output_format =
      format_for_size(plan.output_format, plan.channels.outputs, plan.input.frames + plan.tail_frames, plan.output);
  return plan;
}

}  // namespace sbhost
