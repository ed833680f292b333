// `sbhost render`: plays an audio file, or the built-in demo signal, through
// the plug-in block by block as a host does and writes what comes out.
#pragma once

#include <string>
#include <vector>

namespace sbhost {

// Every option as the user typed it; run_render checks them all.
struct RenderOptions {
  std::string plugin;  // empty: the plug-in built beside the tool
  std::string input;   // empty: the demo signal
  std::string output;
  std::vector<std::string> settings;  // PARAM=VALUE, applied in order
  std::string program;                // empty: the effect's own choice
  std::string block = "512";
  std::string preroll = "0";  // frames of silence processed and discarded first
  std::string format = "float";
  bool adding = false;
};

// Throws Failure for any bad option, file or plug-in; then no output file
// exists and an existing one is left as it was.
int run_render(const RenderOptions& options);

}  // namespace sbhost
