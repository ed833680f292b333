// A host callback that records every call and answers as told: the one
// recording host of the tests, for those that need to see what an effect
// asked of its host. A plain callback has no context, so the record is
// shared; tests reset() it first and run one at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "frame/host_record.h"

namespace test_host {

// One callback as the recording host received it.
struct HostCall {
  frame::HostRecord* effect;
  std::int32_t opcode;
  std::int32_t index;
  std::intptr_t value;
  void* ptr;
  float opt;
};

struct RecordingHost {
  // Answer to HOST_VERSION; 0 makes `main` refuse.
  static inline std::intptr_t version_answer = 2400;
  static inline std::intptr_t other_answer = 0;
  static inline std::vector<HostCall> calls;

  static void reset() {
    version_answer = 2400;
    other_answer = 0;
    calls.clear();
  }

  // Every call gets `answer`, the version query included.
  static void answer_all(std::intptr_t answer) { version_answer = other_answer = answer; }

  static std::intptr_t callback(frame::HostRecord* effect, std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                void* ptr, float opt) {
    calls.push_back({effect, opcode, index, value, ptr, opt});
    return opcode == frame::HOST_VERSION ? version_answer : other_answer;
  }
};

}  // namespace test_host
