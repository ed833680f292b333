// The six parameters, each declared once, in the one list below: the index,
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
//   ROW(enumerator, member, title, unit label, default, scale, text rule)
// The member's name is also the parameter's symbol (an LV2 port's, for
// instance). A value v means v x scale in the parameter's natural unit:
// hertz for the bounds, percent for the mix, a factor for the boost.
#define SINE_BOOST_PARAMS(ROW)                                                    \
  ROW(SIN_MIN, sin_min, " Sin Min", "   Hz   ", 0.25F, 20000.0F, low_bound_text)  \
  ROW(SIN_MAX, sin_max, " Sin Max", "   Hz   ", 0.75F, 20000.0F, high_bound_text) \
  ROW(SIN_MODE, sin_mode, " Sin Mode", " On/Off ", 0.0F, 1.0F, mode_text)         \
  ROW(SIN_FREQ, sin_freq, " Sin Freq", "   Hz   ", 0.1F, 1.0F, freq_text)         \
  ROW(SIN_MIX, sin_mix, " Sin Mix", "   %    ", 0.0F, 100.0F, mix_text)           \
  ROW(BOOST, boost, " 24dB Boost", "   dB   ", 0.0625F, 16.0F, boost_text)

#define SINE_BOOST_ENUMERATOR(name, member, title, unit, default_value, scale, text) name,
enum ParamIndex : std::int32_t { SINE_BOOST_PARAMS(SINE_BOOST_ENUMERATOR) };
#undef SINE_BOOST_ENUMERATOR

// The six values as one frame reads them, a member per parameter.
#define SINE_BOOST_MEMBER(name, member, title, unit, default_value, scale, text) float member;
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
#define SINE_BOOST_RULE(name, member, title, unit, default_value, scale, text) ParamText text(const LiveValues& values);
SINE_BOOST_PARAMS(SINE_BOOST_RULE)
#undef SINE_BOOST_RULE

struct ParamInfo {
  const char* symbol;
  const char* title;
  const char* unit;
  float default_value;
  float scale;
  float LiveValues::*live;
  ParamText (*text)(const LiveValues& values);
};

#define SINE_BOOST_INFO(name, member, title, unit, default_value, scale, text) \
  ParamInfo{#member, title, unit, default_value, scale, &LiveValues::member, text},
constexpr std::array PARAMS{SINE_BOOST_PARAMS(SINE_BOOST_INFO)};
#undef SINE_BOOST_INFO

constexpr auto PARAM_COUNT = static_cast<std::int32_t>(PARAMS.size());

constexpr const ParamInfo& param(ParamIndex index) { return PARAMS.at(static_cast<std::size_t>(index)); }

// The six values, `read(index)` giving each in turn.
template <typename Read>
LiveValues read_values(Read&& read) {
  LiveValues values{};
  for (std::size_t i = 0; i < PARAMS.size(); ++i) {
    values.*PARAMS.at(i).live = read(static_cast<ParamIndex>(i));
  }
  return values;
}

}  // namespace sine_boost
