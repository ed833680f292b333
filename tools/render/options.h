// `sbhost render`'s command line: every option as the user typed it, and
// the same read into plain values (numbers, an encoding, settings and moves
// still naming parameters as the user named them). Reading needs neither
// the plug-in nor the audio.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/formats.h"
#include "tools/render/automation.h"

namespace sbhost {

// Every option as the user typed it; parse_request checks them all.
struct RenderOptions {
  std::string plugin;                 // empty: the plug-in built beside the tool
  std::vector<std::string> inputs;    // none: the demo signal; more than one: a batch
  std::string output;                 // a file, or a folder when it ends in '/'
  std::string output_dir;             // a batch's folder: the outputs take the inputs' names
  std::string output_type = "wav";    // a batch's outputs' extension
  std::vector<std::string> settings;  // PARAM=VALUE, applied in order
  std::vector<std::string> automate;  // PARAM=[step,]T:V[,T:V]...
  std::string automation;             // a JSON file of moves; empty: none
  std::string program;                // empty: the effect's own choice
  std::string block = "512";
  std::string preroll = "0";  // frames of silence processed and discarded first
  std::string format;         // empty: float, or pcm24 where the container holds no float
  std::string tail = "0";
  std::string jobs;  // a batch's renders at a time; empty: the processors
  bool compensate = false;
  bool adding = false;
  bool quiet = false;
  bool dry_run = false;
  bool json = false;
  int progress_fd = -1;  // a batch's child reports its frames done here
  std::string timeout;   // seconds a render may take; empty: no limit
};

struct SettingRequest {
  std::string text;  // as the user gave it, for messages
  std::string name;
  float value = 0.0F;
};

// One render's options read into values; names are resolved by make_plan.
struct RenderRequest {
  std::string plugin;
  std::optional<std::string> input;  // empty: the demo signal
  std::string output;
  std::string program;  // empty: none chosen
  std::vector<SettingRequest> settings;
  AutomationRequest moves;
  std::int32_t block = 512;
  std::int64_t preroll = 0;
  std::optional<SampleFormat> format;
  double tail_seconds = 0.0;
  bool compensate = false;
  bool adding = false;
};

// Whether the options ask for more than one render.
bool is_batch(const RenderOptions& options);

// Throws Failure for any option that is not what it must be. Reads the
// --automation file. `input` is the one input this render plays.
RenderRequest parse_request(const RenderOptions& options, const std::optional<std::string>& input,
                            const std::string& output);

}  // namespace sbhost
