// A host callback that records every call and answers as told: the fixture
// of the host-level tests.
#pragma once

#include <cstdint>
#include <vector>

#include "frame/host_record.h"
#include "host/plugin_host.h"

namespace test_host {

struct RecordingHost {
  // Answer to HOST_VERSION; 0 makes `main` refuse.
  static inline std::intptr_t version_answer = 2400;
  static inline std::intptr_t other_answer = 0;
  static inline std::vector<host::CallbackEvent> calls;

  static void reset() {
    version_answer = 2400;
    other_answer = 0;
    calls.clear();
  }

  static std::intptr_t callback(frame::HostRecord* effect, std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                void* ptr, float opt) {
    calls.push_back({effect, opcode, index, value, ptr, opt});
    return opcode == frame::HOST_VERSION ? version_answer : other_answer;
  }
};

inline const char* plugin_path() { return SB_PLUGIN_PATH; }

}  // namespace test_host
