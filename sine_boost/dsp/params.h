// The parameters, each declared once, in the one list below: the index,
// the member of the values a frame reads, the port symbol, the title, the
// unit label, the default, the scale and the text rule all come from its row.
//
// This folder is the sound alone: it includes nothing from any plug-in
// format, so that every format wraps the same core.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sine_boost {

// One row per parameter, in index order:
//   ROW(enumerator, member, title, unit label, default, scale, quantity,
//       text rule, description)
// The member's name is also the parameter's symbol (an LV2 port's, for
// instance). A value v means v x scale in the parameter's natural unit:
// hertz for the bounds, percent for the mix, a factor for the boost; the
// quantity says which, and the natural range is 0 to the scale. The
// description is the one a format's data gives its users.
#define SINE_BOOST_PARAMS(ROW)                                                                                       \
  ROW(SIN_MIN, sin_min, " Sin Min", "   Hz   ", 0.25F, 20000.0F, Quantity::FREQUENCY, low_bound_text,                \
      "Swept mode: the lower end of the carrier's range.")                                                           \
  ROW(SIN_MAX, sin_max, " Sin Max", "   Hz   ", 0.75F, 20000.0F, Quantity::FREQUENCY, high_bound_text,               \
      "Swept mode: the upper end of the carrier's range.")                                                           \
  ROW(SIN_MODE, sin_mode, " Sin Mode", " On/Off ", 0.0F, 1.0F, Quantity::SWITCH, mode_text,                          \
      "On: the carrier sweeps between Sin Min and Sin Max. Off: it has a fixed frequency.")                          \
  ROW(SIN_FREQ, sin_freq, " Sin Freq", "   Hz   ", 0.1F, 1.0F, Quantity::PLAIN, freq_text,                           \
      "Its meaning depends on the mode, so it has no unit. Fixed mode: the carrier runs at 5000 x value Hz (0.1: "   \
      "500 Hz). Swept mode: the slow sine that sweeps the carrier runs at 0.05 x value Hz (0.1: one sweep every "    \
      "200 s).")                                                                                                     \
  ROW(SIN_MIX, sin_mix, " Sin Mix", "   %    ", 0.0F, 100.0F, Quantity::PERCENT, mix_text,                           \
      "The level of the ring-modulated copy added to the output; 0 turns the modulation off.")                       \
  ROW(BOOST, boost, " 24dB Boost", "   dB   ", 0.0625F, 16.0F, Quantity::FACTOR, boost_text,                         \
      "The dry signal's gain as a factor: 1 is 0 dB, 2 about +6 dB, 4 about +12 dB, 16 about +24 dB. The modulated " \
      "copy is not boosted.")

// What a parameter's natural value is.
enum class Quantity {
  FREQUENCY,  // hertz
  PERCENT,    // percent
  FACTOR,     // a gain factor
  PLAIN,      // a number without unit
  SWITCH,     // off (0) or on (1), nothing between
};

#define SINE_BOOST_ENUMERATOR(name, member, title, unit, default_value, scale, quantity, text, description) name,
enum ParamIndex : std::int32_t { SINE_BOOST_PARAMS(SINE_BOOST_ENUMERATOR) };
#undef SINE_BOOST_ENUMERATOR

// The values as one frame reads them, a member per parameter.
#define SINE_BOOST_MEMBER(name, member, title, unit, default_value, scale, quantity, text, description) float member;
struct LiveValues {
  SINE_BOOST_PARAMS(SINE_BOOST_MEMBER)
};
#undef SINE_BOOST_MEMBER

// How a parameter's value reads as text: what to write, and which number
// conversion a format applies to `number`.
enum class TextForm {
  WORDS,         // `words` as it stands
  WHOLE_NUMBER,  // a whole number without sign, rounded half up
  DECIMAL,       // a number with decimals
  DECIBELS,      // a level, in decibels
};

struct ParamText {
  TextForm form;
  float number;
  const char* words;
};

// The text rules: what the parameter's display reads, from the values in
// force (which may be corrected ones).
#define SINE_BOOST_RULE(name, member, title, unit, default_value, scale, quantity, text, description) \
  ParamText text(const LiveValues& values);
SINE_BOOST_PARAMS(SINE_BOOST_RULE)
#undef SINE_BOOST_RULE

struct ParamInfo {
  const char* symbol;
  const char* title;
  const char* unit;
  float default_value;
  float scale;
  Quantity quantity;
  float LiveValues::*live;
  ParamText (*text)(const LiveValues& values);
  const char* description;
};

// Inline, so that a file which reads the table only at compile time (a test
// that loads the built library) holds no copy of it, and needs none of the
// text rules linked in.
#define SINE_BOOST_INFO(name, member, title, unit, default_value, scale, quantity, text, description) \
  ParamInfo{#member, title, unit, default_value, scale, quantity, &LiveValues::member, text, description},
inline constexpr std::array PARAMS{SINE_BOOST_PARAMS(SINE_BOOST_INFO)};
#undef SINE_BOOST_INFO

constexpr auto PARAM_COUNT = static_cast<std::int32_t>(PARAMS.size());

constexpr const ParamInfo& param(ParamIndex index) { return PARAMS.at(static_cast<std::size_t>(index)); }

// A port value is the parameter's natural value (hertz, percent, a factor),
// as a format's control port holds it: the core's value times the scale.
// The division back is rounded once, so a port value that its float holds
// exactly (every whole number of hertz or percent) gives the
// single-precision number nearest to the exact quotient, which is what a
// VST 2 host sends when the user types that quotient: 2000 Hz gives the
// same float as 0.1.
inline float core_value(ParamIndex index, float port_value) { return port_value / param(index).scale; }

inline float default_port_value(ParamIndex index) { return param(index).default_value * param(index).scale; }

// All the values, `read(index)` giving each in turn.
template <typename Read>
LiveValues read_values(Read&& read) {
  LiveValues values{};
  for (std::size_t i = 0; i < PARAMS.size(); ++i) {
    values.*PARAMS.at(i).live = read(static_cast<ParamIndex>(i));
  }
  return values;
}

}  // namespace sine_boost
