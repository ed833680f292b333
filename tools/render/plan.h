// A render as a plan of plain values. make_plan is a pure function from the
// request and what describe() read of the plug-in and the input: names are
// resolved to indexes, times converted to frames, the channel map fixed,
// the output format chosen, and whatever cannot be done refused, before
// anything runs. execute() then follows the plan and decides nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/describe.h"
#include "tools/render/automation.h"
#include "tools/render/options.h"

namespace sbhost {

// What the render plays: a file as its header states it, or the demo.
struct InputDescription {
  std::optional<std::string> path;  // empty: the demo signal
  std::string format_name;          // e.g. "WAV, 16-bit PCM"
  int channels = 0;
  int rate = 0;
  std::int64_t frames = 0;
  int format = 0;  // libsndfile's code; 0 for the demo
};

// Where each input buffer of the plug-in gets its samples.
struct ChannelMap {
  static constexpr int SILENCE = -1;
  int file_channels = 0;
  std::vector<int> input_source;  // per plug-in input: a channel of the source, or SILENCE
  int outputs = 0;
  // What the map does that a user might not expect, for standard error;
  // empty when every channel goes straight through.
  std::string note;
};

struct ParamSetting {
  std::int32_t index = 0;
  float value = 0.0F;
};

struct RenderPlan {
  PluginDescription plugin;
  InputDescription input;
  std::filesystem::path output;
  int output_format = 0;  // libsndfile's container | encoding
  bool clips = false;     // an integer encoding: samples beyond full scale are held there
  std::int32_t block = 0;
  bool adding = false;
  // Frames of silence processed before the input, their output discarded.
  std::int64_t preroll_frames = 0;
  std::int64_t tail_frames = 0;
  // Frames of the plug-in's delay dropped at the start and added at the end.
  std::int64_t compensation_frames = 0;
  std::optional<std::int32_t> program;  // selected before the settings
  std::vector<ParamSetting> settings;   // in the order sent
  Automation automation;                // frames counted from the input's first
  ChannelMap channels;
  // What the plan does other than asked, for standard error ("--format
  // same: ... written as 24 bit PCM").
  std::vector<std::string> notes;

  // The program the render starts with.
  [[nodiscard]] std::int32_t start_program() const { return program.value_or(plugin.current_program); }
  // Silence after the input: the tail, and as much as the delay holds back.
  [[nodiscard]] std::int64_t silence_frames() const { return tail_frames + compensation_frames; }
};

// Throws Failure for what the plug-in or the input cannot do and for names
// it does not know; reads nothing and touches nothing.
RenderPlan make_plan(const RenderRequest& request, const InputDescription& input, const PluginDescription& plugin);

}  // namespace sbhost
