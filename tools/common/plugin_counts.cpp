/*
 * Puts the four counts of a record beside their limits in one table and words the first that falls
 * outside, in table order.
 */
#include "tools/common/plugin_counts.h"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace sbhost {

std::string implausible_count(const PluginCounts& counts) {
  struct Count {
    std::int32_t value;
    const char* what;
    std::int32_t limit;
  };
  const std::array<Count, 4> all{{{counts.inputs, "inputs", MAX_PLUGIN_CHANNELS},
                                  {counts.outputs, "outputs", MAX_PLUGIN_CHANNELS},
                                  {counts.params, "parameters", MAX_PLUGIN_PARAMETERS},
                                  {counts.programs, "programs", MAX_PLUGIN_PROGRAMS}}};
  for (const Count& count : all) {
    // Both ends pass: 256 inputs are accepted, 257 or -1 give the message.
    if (count.value < 0 || count.value > count.limit) {
      return fmt::format("the plug-in declares {} {}; a real plug-in has from 0 to {}", count.value, count.what,
                         count.limit);
    }
  }
  return {};
}

}  // namespace sbhost
