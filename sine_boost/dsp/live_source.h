// The live values as atomics, for a format whose host may set a parameter
// on one thread while another processes: the engine's value source over them.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

#include "sine_boost/dsp/params.h"

namespace sine_boost {

// The live values, one per parameter in index order: written by the host on any thread,
// read once per frame by the audio thread, which also corrects the swept
// bounds.
using LiveParams = std::array<std::atomic<float>, PARAM_COUNT>;
static_assert(std::atomic<float>::is_always_lock_free);

inline LiveValues load_values(const LiveParams& live) {
  return read_values([&](ParamIndex index) { return live.at(index).load(std::memory_order_relaxed); });
}

class LiveSource {
 public:
  explicit LiveSource(LiveParams& live) : live_(live) {}

  [[nodiscard]] float read(std::size_t /*frame*/, ParamIndex index) const {
    return live_.at(index).load(std::memory_order_relaxed);
  }

  // Only while the value is still the one read: a value the host set
  // meanwhile wins, and the next swept frame corrects it if it needs to.
  void write_back(ParamIndex index, float read, float corrected) {
    live_.at(index).compare_exchange_strong(read, corrected, std::memory_order_relaxed);
  }

 private:
  LiveParams& live_;
};

}  // namespace sine_boost
