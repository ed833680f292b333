// The LV2 plug-in's URI and its ports. A control port holds the parameter's
// port value (sine_boost::core_value turns it into the core's).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sine_boost/dsp/params.h"

namespace sine_boost_lv2 {

using sine_boost::core_value;
using sine_boost::default_port_value;

constexpr const char* URI = "urn:sine-boost:lv2";

constexpr std::uint32_t IN_LEFT = 0;
constexpr std::uint32_t IN_RIGHT = 1;
constexpr std::uint32_t OUT_LEFT = 2;
constexpr std::uint32_t OUT_RIGHT = 3;
// Then one control port per parameter, in the core's index order.
constexpr std::uint32_t FIRST_CONTROL = 4;
constexpr auto CONTROLS = static_cast<std::size_t>(sine_boost::PARAM_COUNT);
constexpr auto PORT_COUNT = FIRST_CONTROL + static_cast<std::uint32_t>(CONTROLS);

}  // namespace sine_boost_lv2
