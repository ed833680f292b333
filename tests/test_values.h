// What many tests share: the infinity and NaN they feed in, bit patterns of
// results, the parameters' count and defaults from the parameter table, and
// all the values set in one go.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <limits>

#include "reference_processing.h"
#include "sine_boost/dsp/params.h"

namespace test_values {

using reference::DEFAULTS;
using reference::ParamValues;

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

inline std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }
inline std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// The values in parameter index order.
inline ParamValues in_index_order(const reference::Params& p) {
  ParamValues values{};
  for (std::size_t i = 0; i < values.size(); ++i) {
    values.at(i) = p.*reference::SLOTS.at(i);
  }
  return values;
}

// Sets all the parameters of an effect, or of a host's handle on one.
template <typename Effect>
void set_all(Effect& effect, const reference::Params& p) {
  const ParamValues values = in_index_order(p);
  for (std::size_t i = 0; i < values.size(); ++i) {
    effect.set_param(static_cast<std::int32_t>(i), values.at(i));
  }
}

}  // namespace test_values
