// `sbhost render`: plays an audio file, or the built-in demo signal, through
// the plug-in block by block as a host does and writes what comes out.
//
// The command line is first turned into a RenderPlan (the plug-in loaded and
// set, the channel map fixed, times in frames, the output format chosen);
// the block loop then reads only the plan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/plugin_host.h"
#include "tools/automation.h"

namespace sbhost {

// Every option as the user typed it; make_plan checks them all.
struct RenderOptions {
  std::string plugin;        // empty: the plug-in built beside the tool
  std::string input;         // the demo signal when not given
  bool input_given = false;  // -i was given, even as ""
  std::string output;
  std::vector<std::string> settings;  // PARAM=VALUE, applied in order
  std::vector<std::string> automate;  // PARAM=[step,]T:V[,T:V]...
  std::string automation;             // a JSON file of moves; empty: none
  std::string program;                // empty: the effect's own choice
  std::string block = "512";
  std::string preroll = "0";  // frames of silence processed and discarded first
  std::string format;         // empty: float, or pcm24 where the container holds no float
  std::string tail = "0";
  bool compensate = false;
  bool adding = false;
  bool quiet = false;
};

class Source;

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

// Everything a render needs, resolved once before the first block.
struct RenderPlan {
  host::Effect effect;
  std::unique_ptr<Source> source;
  std::filesystem::path output;
  int output_format = 0;  // libsndfile's container | encoding
  bool clips = false;     // an integer encoding: samples beyond full scale are held there
  std::int32_t block = 0;
  bool adding = false;
  // Frames of silence processed before the input, their output discarded.
  std::int64_t preroll_frames = 0;
  ChannelMap channels;
  std::int64_t tail_frames = 0;
  // Frames of the plug-in's delay dropped at the start and added at the end.
  std::int64_t compensation_frames = 0;
  std::int32_t program = 0;
  std::vector<std::int32_t> set_params;  // indexes, in the order set
  Automation automation;                 // frames counted from the input's first
  bool quiet = false;

  RenderPlan(host::Effect loaded, std::unique_ptr<Source> input);
  ~RenderPlan();
  RenderPlan(const RenderPlan&) = delete;
  RenderPlan& operator=(const RenderPlan&) = delete;
  RenderPlan(RenderPlan&& other) noexcept;
  RenderPlan& operator=(RenderPlan&&) = delete;
};

// Throws Failure for any bad option, file or plug-in; nothing is written.
// The effect is left open, with its rate and block size announced and
// switched on.
RenderPlan make_plan(const RenderOptions& options);

// The plan as the render announces it, one line per item.
std::string describe_plan(RenderPlan& plan);

// Throws Failure for any bad option, file or plug-in; then no output file
// exists and an existing one is left as it was.
int run_render(const RenderOptions& options);

}  // namespace sbhost
