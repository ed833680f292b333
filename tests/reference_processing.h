// A second, deliberately plain formulation of the effect's sound, used by the
// tests as the expected result. It shares no code with the plug-in: each step
// is written out on its own, with the constants as literal numbers, so a
// change of one output bit in the plug-in shows up as a mismatch. Only the
// list of parameters (their members, in index order) and their defaults
// come from the plug-in's parameter table: they are a setting, not a step
// of the sound.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "sine_boost/dsp/params.h"

namespace reference {

// One value per parameter, in index order.
using ParamValues = std::array<float, sine_boost::PARAMS.size()>;

// Each parameter's default, read from the table at compile time, so that a
// test which loads the plug-in as a library need link no part of it.
inline constexpr ParamValues DEFAULTS = [] {
  ParamValues values{};
  for (std::size_t i = 0; i < values.size(); ++i) {
    values.at(i) = sine_boost::PARAMS.at(i).default_value;
  }
  return values;
}();

// The values a frame works with, a member per row of the table, in
// parameter index order; a value left out is the parameter's default.
#define REFERENCE_MEMBER(name, member, ...) float member = DEFAULTS[sine_boost::name];
struct Params {
  SINE_BOOST_PARAMS(REFERENCE_MEMBER)
};
#undef REFERENCE_MEMBER

// Each parameter's member, by index.
#define REFERENCE_SLOT(name, member, ...) &Params::member,
inline constexpr std::array<float Params::*, sine_boost::PARAMS.size()> SLOTS{SINE_BOOST_PARAMS(REFERENCE_SLOT)};
#undef REFERENCE_SLOT

enum class Mode { PLAIN, FIXED, SWEPT };

inline constexpr double RATE = 44100.0;
inline constexpr double GAP = 0.004999999888241291;  // 0.005 in single precision

inline Mode mode_of(const Params& p) {
  // Neither below nor above zero: either zero, or not a number.
  if (!(p.sin_mix < 0.0F) && !(p.sin_mix > 0.0F)) {
    return Mode::PLAIN;
  }
  return p.sin_mode > 0.5F ? Mode::SWEPT : Mode::FIXED;
}

inline double fixed_argument(const Params& p, std::int32_t counter) {
  const double n = counter;
  double arg = double{p.sin_freq} * n;
  arg = arg * 31415.927410125732;
  return arg / RATE;
}

inline double fixed_modulator(const Params& p, std::int32_t counter) { return std::sin(fixed_argument(p, counter)); }

// Separates crossed or equal bounds in `p`, as the plug-in does to its live values.
inline void correct_bounds(Params& p) {
  if (p.sin_min >= p.sin_max) {
    const double lowered = double{p.sin_max} - GAP;
    p.sin_min = static_cast<float>(lowered);
  }
  if (!(p.sin_max > p.sin_min)) {
    const double raised = double{p.sin_min} + GAP;
    p.sin_max = static_cast<float>(raised);
  }
}

// The argument of the slow sine that sweeps the carrier.
inline double slow_argument(const Params& p, std::int32_t counter) {
  const double n = counter;
  double slow_arg = double{p.sin_freq} * n;
  slow_arg = slow_arg * 0.3141592741012573;
  return slow_arg / RATE;
}

// The carrier's argument, given the slow sine's value. Expects bounds that
// correct_bounds has seen.
inline double carrier_argument(const Params& p, double slow, std::int32_t counter) {
  const double n = counter;
  const auto half_range = static_cast<float>((double{p.sin_max} - double{p.sin_min}) * 10000.0);
  const auto centre = static_cast<float>((double{p.sin_max} + double{p.sin_min}) * 10000.0);
  const double swing = double{half_range} * slow;
  const auto carrier_freq = static_cast<float>(double{centre} + swing);
  double arg = double{carrier_freq} * n;
  arg = arg * 6.2831854820251465;
  return arg / RATE;
}

// Expects bounds that correct_bounds has seen.
inline double swept_modulator(const Params& p, std::int32_t counter) {
  return std::sin(carrier_argument(p, std::sin(slow_argument(p, counter)), counter));
}

// The modulator of frame `counter` in the mode `live` selects (0 in plain
// boost); a swept frame first corrects the bounds in `live`.
inline double frame_modulator(Params& live, std::int32_t counter) {
  switch (mode_of(live)) {
    case Mode::FIXED:
      return fixed_modulator(live, counter);
    case Mode::SWEPT:
      correct_bounds(live);
      return swept_modulator(live, counter);
    default:
      return 0.0;
  }
}

// The unrounded value of one channel in the given mode, with modulator `m`.
inline double channel_value(Mode mode, const Params& p, double m, float x) {
  const double dry = (double{x} * double{p.boost}) * 16.0;
  if (mode == Mode::PLAIN) {
    return dry;
  }
  const auto wet = static_cast<float>((m * double{x}) * double{p.sin_mix});
  return double{wet} + dry;
}

// One effect's state as the tests model it: the live values and the count.
class Model {
 public:
  Params live;
  std::int32_t counter = 0;

  // Processes `frames` frames exactly as a host would see them; buffers may
  // alias just as the host's may.
  void process(bool adding, const float* in_left, const float* in_right, float* out_left, float* out_right,
               std::int32_t frames) {
    for (std::int32_t i = 0; i < frames; ++i) {
      const Mode mode = mode_of(live);
      const double m = frame_modulator(live, counter);
      const float left_in = in_left[i];
      out_left[i] = store(adding, channel_value(mode, live, m, left_in), out_left[i]);
      const float right_in = in_right[i];
      out_right[i] = store(adding, channel_value(mode, live, m, right_in), out_right[i]);
      counter =
          counter == std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::min() : counter + 1;
    }
  }

  void set(std::int32_t index, float value) { live.*SLOTS.at(static_cast<std::size_t>(index)) = value; }

 private:
  static float store(bool adding, double value, float present) {
    return adding ? static_cast<float>(value + double{present}) : static_cast<float>(value);
  }
};

}  // namespace reference
