// The LV2 plug-in's URI, its ports and how a control port's value becomes
// the core's value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sine_boost/dsp/params.h"

namespace sine_boost_lv2 {

constexpr const char* URI = "urn:sine-boost:lv2";

constexpr std::uint32_t IN_LEFT = 0;
constexpr std::uint32_t IN_RIGHT = 1;
constexpr std::uint32_t OUT_LEFT = 2;
constexpr std::uint32_t OUT_RIGHT = 3;
// Then one control port per parameter, in the core's index order.
constexpr std::uint32_t FIRST_CONTROL = 4;
constexpr auto CONTROLS = static_cast<std::size_t>(sine_boost::PARAM_COUNT);
constexpr auto PORT_COUNT = FIRST_CONTROL + static_cast<std::uint32_t>(CONTROLS);

// A control port holds the parameter's natural value (hertz, percent, a
// factor): the core's value times the parameter's scale. The division back
// is rounded once, so a port value that its float holds exactly (every whole
// number of hertz or percent) gives the single-precision number nearest to
// the exact quotient, which is what a VST 2 host sends when the user types
// that quotient: 2000 Hz gives the same float as 0.1.
inline float core_value(sine_boost::ParamIndex index, float port_value) {
  return port_value / sine_boost::param(index).scale;
}

inline float default_port_value(sine_boost::ParamIndex index) {
  return sine_boost::param(index).default_value * sine_boost::param(index).scale;
}

}  // namespace sine_boost_lv2
