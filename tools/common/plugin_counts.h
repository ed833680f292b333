// What a plug-in's record may declare and still be taken for a real
// plug-in. A record's counts are the plug-in's own word: tens of millions
// of parameters would make every command that lists them run for minutes.
// info, render, scan and validate all refuse past these, in the same words.
#pragma once

#include <cstdint>
#include <string>

namespace sbhost {

constexpr std::int32_t MAX_PLUGIN_CHANNELS = 256;      // inputs, and outputs
constexpr std::int32_t MAX_PLUGIN_PARAMETERS = 65536;  // past any instrument's
constexpr std::int32_t MAX_PLUGIN_PROGRAMS = 65536;

struct PluginCounts {
  std::int32_t inputs = 0;
  std::int32_t outputs = 0;
  std::int32_t params = 0;
  std::int32_t programs = 0;
};

// Empty when every count is from 0 to its limit; else the first that is
// not, in words: "the plug-in declares 50000000 parameters; a real plug-in
// has at most 65536".
std::string implausible_count(const PluginCounts& counts);

}  // namespace sbhost
