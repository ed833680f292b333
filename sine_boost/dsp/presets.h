// The presets a format's data offers (the LV2 bundle's), each a name and the
// port values it sets by symbol; a parameter it does not name keeps its
// default. The values are port values (sine_boost::core_value).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "sine_boost/dsp/params.h"

namespace sine_boost {

struct PresetValue {
  const char* symbol;
  float port_value;
};

struct Preset {
  const char* id;  // unique, lower case, digits and hyphens: a part of URIs
  const char* label;
  const char* comment;
  std::span<const PresetValue> values;
};

namespace preset_values {
inline constexpr std::array RING_500HZ{PresetValue{"sin_mix", 100.0F}, PresetValue{"boost", 0.0F}};
inline constexpr std::array SWEEP_400HZ_2KHZ{PresetValue{"sin_min", 400.0F}, PresetValue{"sin_max", 2000.0F},
                                             PresetValue{"sin_mode", 1.0F}, PresetValue{"sin_freq", 1.0F},
                                             PresetValue{"sin_mix", 50.0F}};
inline constexpr std::array BOOST_12DB{PresetValue{"boost", 4.0F}};
}  // namespace preset_values

inline constexpr std::array PRESETS{
    Preset{"ring-500hz", "Ring modulation at 500 Hz", "The input times a 500 Hz sine, without the dry signal.",
           preset_values::RING_500HZ},
    Preset{"sweep-400hz-2khz", "Sweep from 400 Hz to 2 kHz",
           "Half the ring-modulated copy over the dry signal, the carrier sweeping once every 20 s.",
           preset_values::SWEEP_400HZ_2KHZ},
    Preset{"boost-12db", "Boost by 12 dB", "The dry signal times 4 (+12.04 dB), no modulation.",
           preset_values::BOOST_12DB},
};

// The parameter whose symbol this is; PARAM_COUNT for none.
constexpr std::int32_t param_of_symbol(std::string_view symbol) {
  for (std::size_t i = 0; i < PARAMS.size(); ++i) {
    if (symbol == PARAMS.at(i).symbol) {
      return static_cast<std::int32_t>(i);
    }
  }
  return PARAM_COUNT;
}

// The port values of a preset, in index order.
constexpr std::array<float, PARAMS.size()> preset_port_values(const Preset& preset) {
  std::array<float, PARAMS.size()> values{};
  for (std::size_t i = 0; i < PARAMS.size(); ++i) {
    values.at(i) = default_port_value(static_cast<ParamIndex>(i));
  }
  for (const PresetValue& value : preset.values) {
    values.at(static_cast<std::size_t>(param_of_symbol(value.symbol))) = value.port_value;
  }
  return values;
}

// Every value names a parameter once and lies in its range (a switch's is 0
// or 1), and no two presets share an id or a label.
constexpr bool presets_are_sound() {
  for (std::size_t p = 0; p < PRESETS.size(); ++p) {
    const Preset& preset = PRESETS.at(p);
    for (std::size_t v = 0; v < preset.values.size(); ++v) {
      const std::int32_t index = param_of_symbol(preset.values[v].symbol);
      if (index == PARAM_COUNT) {
        return false;
      }
      const ParamInfo& info = param(static_cast<ParamIndex>(index));
      const float value = preset.values[v].port_value;
      if (!(value >= 0.0F && value <= info.scale) ||
          (info.quantity == Quantity::SWITCH && value != 0.0F && value != 1.0F)) {
        return false;
      }
      for (std::size_t w = 0; w < v; ++w) {
        if (std::string_view(preset.values[w].symbol) == preset.values[v].symbol) {
          return false;
        }
      }
    }
    for (std::size_t q = 0; q < p; ++q) {
      if (std::string_view(PRESETS.at(q).id) == preset.id || std::string_view(PRESETS.at(q).label) == preset.label) {
        return false;
      }
    }
  }
  return true;
}
static_assert(presets_are_sound(),
              "a preset names an unknown parameter, one twice or a value out of range, or repeats an id or a label");

}  // namespace sine_boost
