// The sound's own state: how many frames it has played and the rate its
// carrier's frequencies are formed at. A format decides when the count
// starts again and which rate it passes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sine_boost/dsp/block_engine.h"

namespace sine_boost {

class Sound {
 public:
  explicit Sound(double carrier_rate) : carrier_rate_(carrier_rate) {}

  // Processes `count` frames, reading the values from `source`, and
  // counts them. ADDING adds to the outputs instead of replacing them.
  template <bool ADDING, typename Source>
  void process(Source& source, const Channels& channels, std::size_t count) {
    process_block<ADDING>(source, channels, count, frame_counter_, carrier_rate_);
  }

  // The next frame is frame 0 once more.
  void restart() { frame_counter_ = 0; }

  [[nodiscard]] std::int32_t frame_count() const { return frame_counter_; }
  [[nodiscard]] double carrier_rate() const { return carrier_rate_; }

 private:
  double carrier_rate_;
  std::int32_t frame_counter_ = 0;
};

}  // namespace sine_boost
