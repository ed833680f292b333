// The arithmetic of one frame. Every step is a double-precision operation;
// a result is rounded to single precision only where the sound depends on
// that rounding, as marked.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "sine_boost/dsp/params.h"

namespace sine_boost {

constexpr float BOOST_SCALE = 16.0F;
constexpr float MODE_THRESHOLD = 0.5F;
constexpr float RANGE_SCALE = 10000.0F;
constexpr float BOUND_GAP = 0.005F;
// 2 pi as the single-precision number it was once stored as; the carrier's
// frequencies carry that rounding, so it stays.
constexpr double TWO_PI_SINGLE = static_cast<double>(6.2831853071795864F);
constexpr double FIXED_PHASE_FACTOR = 5000.0 * TWO_PI_SINGLE;
constexpr double SWEEP_PHASE_FACTOR = 0.05 * TWO_PI_SINGLE;
constexpr double CARRIER_PHASE_FACTOR = TWO_PI_SINGLE;

// Roundings to single precision follow IEEE 754: too large a value becomes
// an infinity, which is stored like any other result.
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);
static_assert(TWO_PI_SINGLE == 6.2831854820251465);
static_assert(FIXED_PHASE_FACTOR == 31415.927410125732);
static_assert(SWEEP_PHASE_FACTOR == 0.3141592741012573);

// The modulator of one frame, shared by both channels.
struct Carrier {
  bool modulated;
  double modulator;
};

// The count after `n`: it wraps from the largest to the smallest value.
constexpr std::int32_t next_frame(std::int32_t n) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(n) + 1U);
}

// The count `frames` frames after `n`, wrapping the same way.
constexpr std::int32_t next_frame(std::int32_t n, std::size_t frames) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(n) + static_cast<std::uint32_t>(frames));
}

// A mix of zero (either sign) or NaN switches the modulation off. Read on
// the bit pattern without its sign: zero is 0, NaN is above the infinity
// 0xFF000000, so both, and only they, land at or above 0xFF000000 after
// subtracting one (zero wraps around).
inline bool is_plain(float mix) {
  const std::uint32_t magnitude = std::bit_cast<std::uint32_t>(mix) << 1U;
  return magnitude - 1U >= 0xFF000000U;
}

// Swept above the threshold 0.5 (0x3F000000); NaN and negative values are
// not above it. Positive floats order as their bit patterns do, so this is
// one unsigned range test: 0x3F000001 up to the infinity 0x7F800000.
inline bool is_swept(float mode) {
  static_assert(std::bit_cast<std::uint32_t>(MODE_THRESHOLD) == 0x3F000000U);
  return std::bit_cast<std::uint32_t>(mode) - 0x3F000001U <= 0x7F800000U - 0x3F000001U;
}

// What a frame plays, from its mix and mode, tested in this order.
enum class Mode { PLAIN, FIXED, SWEPT };

inline Mode mode_of(float mix, float mode) {
  if (is_plain(mix)) {
    return Mode::PLAIN;
  }
  return is_swept(mode) ? Mode::SWEPT : Mode::FIXED;
}

// Separates crossed or equal bounds; bounds in order stay as they are.
inline void separate_bounds(float& low, float& high) {
  if (low >= high) {
    low = static_cast<float>(static_cast<double>(high) - static_cast<double>(BOUND_GAP));
  }
  if (!(high > low)) {
    high = static_cast<float>(static_cast<double>(low) + static_cast<double>(BOUND_GAP));
  }
}

// `rate`: the carrier's rate, in frames per second.
inline double fixed_phase(float freq, std::int32_t n, double rate) {
  return ((static_cast<double>(freq) * static_cast<double>(n)) * FIXED_PHASE_FACTOR) / rate;
}

// The swept carrier's range in Hz, formed from bounds that separate_bounds
// has seen.
struct SweepRange {
  float half_range;
  float centre;
};

inline SweepRange sweep_range(float low_bound, float high_bound) {
  const auto low = static_cast<double>(low_bound);
  const auto high = static_cast<double>(high_bound);
  return {static_cast<float>((high - low) * static_cast<double>(RANGE_SCALE)),
          static_cast<float>((high + low) * static_cast<double>(RANGE_SCALE))};
}

// The phase of the slow sine that sweeps the carrier.
inline double slow_phase(float freq, std::int32_t n, double rate) {
  return ((static_cast<double>(freq) * static_cast<double>(n)) * SWEEP_PHASE_FACTOR) / rate;
}

// The carrier's phase, from the slow sine's value `slow`.
inline double carrier_phase(SweepRange range, double slow, std::int32_t n, double rate) {
  // The product is rounded on its own before the sum. A fused multiply-add
  // would move the carrier frequency by one step now and then; the build
  // turns contraction off (-ffp-contract=off) so that no compiler fuses them.
  const double swing = static_cast<double>(range.half_range) * slow;
  const auto frequency = static_cast<float>(static_cast<double>(range.centre) + swing);
  return ((static_cast<double>(frequency) * static_cast<double>(n)) * CARRIER_PHASE_FACTOR) / rate;
}

// The boosted term is never rounded on its own.
inline double boosted(float x, float boost) {
  return (static_cast<double>(x) * static_cast<double>(boost)) * static_cast<double>(BOOST_SCALE);
}

// The modulated term is rounded to single precision before it is added.
inline double modulated(const Carrier& carrier, float x, float mix) {
  return static_cast<double>(
      static_cast<float>((carrier.modulator * static_cast<double>(x)) * static_cast<double>(mix)));
}

// The value of one channel before it is stored.
inline double frame_value(const Carrier& carrier, const LiveValues& values, float x) {
  const double dry = boosted(x, values.boost);
  return carrier.modulated ? modulated(carrier, x, values.sin_mix) + dry : dry;
}

// What the replacing operation stores.
inline float replaced_sample(const Carrier& carrier, const LiveValues& values, float x) {
  return static_cast<float>(frame_value(carrier, values, x));
}

// What the adding operation stores over the present output sample y.
inline float added_sample(const Carrier& carrier, const LiveValues& values, float x, float y) {
  return static_cast<float>(frame_value(carrier, values, x) + static_cast<double>(y));
}

}  // namespace sine_boost
