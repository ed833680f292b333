// `sbhost render`'s command line: every option as the user typed it, and
// the same read into plain values (numbers, an encoding, settings and moves
// still naming parameters as the user named them). Reading needs neither
// the plug-in nor the audio.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tools/common/formats.h"
#include "tools/common/state_document.h"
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
  std::string state;                  // a state file loaded first; empty: none
  bool state_any_plugin = false;      // load it even when made for another plug-in
  std::string block = "512";
  std::string preroll = "0";  // frames of silence processed and discarded first
  std::string format;         // empty: float, or pcm24 where the container holds no float; "same": the input's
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

// One option of `sbhost render` as the user types it: the command line is
// declared from these, and a batch hands each of its renders the ones that
// shape a render from them, so that no option is written out twice.
struct RenderOptionSpec {
  using Field =
      std::variant<std::string RenderOptions::*, std::vector<std::string> RenderOptions::*, bool RenderOptions::*>;
  const char* names;  // as CLI11 takes them ("-i,--input"); the long name last
  const char* type;   // what the help shows for its value; unused for a flag
  const char* help;
  Field field;
  bool each_render;      // a batch passes it on to the render of each file
  const char* if_empty;  // the message for an empty value; null: taken as it is
};

// Every option of `sbhost render` but --progress-fd, which only the batch
// writes; in the order the help lists them. A text option whose default is
// not empty shows it in the help.
std::span<const RenderOptionSpec> render_option_specs();

// The name a spec is written with on a command line: its long name.
std::string long_name(const RenderOptionSpec& spec);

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
  std::optional<PluginState> state;
  bool state_any_plugin = false;
  std::vector<SettingRequest> settings;
  AutomationRequest moves;
  std::int32_t block = 512;
  std::int64_t preroll = 0;
  std::optional<SampleFormat> format;
  bool same_encoding = false;  // --format same: the input's own, where the output holds it
  double tail_seconds = 0.0;
  bool compensate = false;
  bool adding = false;
};

// Whether the options ask for more than one render.
bool is_batch(const RenderOptions& options);

// Throws Failure for any option that is not what it must be. Reads the
// --automation and --state files. `input` is the one input this render plays.
RenderRequest parse_request(const RenderOptions& options, const std::optional<std::string>& input,
                            const std::string& output);

}  // namespace sbhost
