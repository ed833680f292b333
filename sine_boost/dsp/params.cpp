// The parameters' text rules. Each product of a value and a factor is exact
// in double precision and rounded once to single precision, as the texts'
// digits depend on it.
#include "sine_boost/dsp/params.h"

#include "sine_boost/dsp/processing.h"

namespace sine_boost {

namespace {

constexpr float SWEEP_RATE_SCALE = 0.05F;
constexpr float FIXED_TEXT_SCALE = 4950.0F;
constexpr float FIXED_TEXT_OFFSET = 50.0F;

constexpr const char* BELOW_MAX_TEXT = " < Sin Max";
constexpr const char* ABOVE_MIN_TEXT = " > Sin Min";
constexpr const char* ON_TEXT = "On";
constexpr const char* OFF_TEXT = "Off";

static_assert(param(SIN_MIN).scale == 2.0F * RANGE_SCALE && param(SIN_MAX).scale == 2.0F * RANGE_SCALE);
static_assert(param(BOOST).scale == BOOST_SCALE);

float scaled(float value, float factor) {
  return static_cast<float>(static_cast<double>(value) * static_cast<double>(factor));
}

ParamText words(const char* text) { return {TextForm::WORDS, 0.0F, text}; }
ParamText number(TextForm form, float value) { return {form, value, nullptr}; }

}  // namespace

// Only bounds that are really crossed or equal hide the number; a NaN on
// either side still shows it.
ParamText low_bound_text(const LiveValues& values) {
  if (values.sin_min >= values.sin_max) {
    return words(BELOW_MAX_TEXT);
  }
  return number(TextForm::WHOLE_NUMBER, scaled(values.sin_min, param(SIN_MIN).scale));
}

ParamText high_bound_text(const LiveValues& values) {
  if (values.sin_max > values.sin_min) {
    return number(TextForm::WHOLE_NUMBER, scaled(values.sin_max, param(SIN_MAX).scale));
  }
  return words(ABOVE_MIN_TEXT);
}

// The processing's own predicates, so that a text never names a mode the
// sound does not play.
ParamText mode_text(const LiveValues& values) { return words(is_swept(values.sin_mode) ? ON_TEXT : OFF_TEXT); }

ParamText freq_text(const LiveValues& values) {
  if (is_swept(values.sin_mode)) {
    return number(TextForm::DECIMAL, scaled(values.sin_freq, SWEEP_RATE_SCALE));
  }
  return number(TextForm::WHOLE_NUMBER,
                static_cast<float>(static_cast<double>(values.sin_freq) * static_cast<double>(FIXED_TEXT_SCALE) +
                                   static_cast<double>(FIXED_TEXT_OFFSET)));
}

ParamText mix_text(const LiveValues& values) {
  if (is_plain(values.sin_mix)) {
    return words(OFF_TEXT);
  }
  return number(TextForm::WHOLE_NUMBER, scaled(values.sin_mix, param(SIN_MIX).scale));
}

ParamText boost_text(const LiveValues& values) {
  return number(TextForm::DECIBELS, scaled(values.boost, param(BOOST).scale));
}

}  // namespace sine_boost
