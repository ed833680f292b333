// The state of a Linux VST 2 plug-in in an Ardour session file, as Ardour 7
// writes it: a processor of the route, of type "lxvst", that holds either a
// chunk (where the plug-in exchanges programs as chunks) or every
// parameter's value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/plugin_host.h"
#include "tools/common/state_document.h"

namespace sbhost {

struct ArdourPlugin {
  std::string name;  // as Ardour shows it
  std::int32_t unique_id = 0;
  bool active = true;
  std::optional<Chunk> chunk;
  std::int32_t program = 0;                            // the program Ardour saved with the chunk
  std::vector<std::pair<std::int32_t, float>> params;  // index and value, as Ardour saved them
};

// Ardour writes sessions of a few megabytes; one of hundreds is not a
// session to read whole.
constexpr std::int64_t MAX_SESSION_BYTES = std::int64_t{256} << 20;

// The plug-in at `position` (from 1, counting every plug-in of the route
// in the order the route runs them), or the route's only Linux VST 2
// plug-in when no position is given. Throws Failure naming the file and
// what is wrong: not XML, no such route, no such plug-in, one of another
// kind, a chunk that is not base64 or larger than MAX_CHUNK_BYTES, a value
// that is not a finite number.
ArdourPlugin parse_ardour_plugin(std::string_view session_text, const std::string& source, const std::string& route,
                                 std::optional<int> position);
ArdourPlugin read_ardour_plugin(const std::string& session, const std::string& route, std::optional<int> position);

// Into a fresh instance, as Ardour restores it: the chunk, the program
// saved with it, and the values.
void load_ardour_plugin(host::Effect& effect, const ArdourPlugin& plugin);

}  // namespace sbhost
