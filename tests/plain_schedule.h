// The plug-in's own per-frame functions composed one frame at a time: the
// plainest schedule of the sound, through which tests check the core's
// arithmetic frame by frame, apart from the block engine's runs.
#pragma once

#include <cmath>
#include <cstdint>

#include "sine_boost/dsp/processing.h"

namespace plain_schedule {

inline double fixed_modulator(float freq, std::int32_t n, double rate) {
  return std::sin(sine_boost::fixed_phase(freq, n, rate));
}

inline double swept_modulator(float low_bound, float high_bound, float freq, std::int32_t n, double rate) {
  const sine_boost::SweepRange range = sine_boost::sweep_range(low_bound, high_bound);
  return std::sin(sine_boost::carrier_phase(range, std::sin(sine_boost::slow_phase(freq, n, rate)), n, rate));
}

// Picks the mode and evaluates the sines for frame `n`. In swept mode it
// first separates crossed or equal bounds in `values`, as the engine does
// to the live values.
inline sine_boost::Carrier frame_carrier(sine_boost::LiveValues& values, std::int32_t n, float rate) {
  switch (sine_boost::mode_of(values.sin_mix, values.sin_mode)) {
    case sine_boost::Mode::PLAIN:
      return {false, 0.0};
    case sine_boost::Mode::SWEPT:
      sine_boost::separate_bounds(values.sin_min, values.sin_max);
      return {true, swept_modulator(values.sin_min, values.sin_max, values.sin_freq, n, static_cast<double>(rate))};
    case sine_boost::Mode::FIXED:
      break;
  }
  return {true, fixed_modulator(values.sin_freq, n, static_cast<double>(rate))};
}

}  // namespace plain_schedule
