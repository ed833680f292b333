// The display texts of the parameters, computed from the live values at
// each request (a host thread, possibly while the audio thread processes):
// the core's text rules and digits, written as this format's hosts show
// numbers.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/text.h"
#include "sine_boost/dsp/whole_number.h"
#include "sine_boost/vst2/sine_boost_effect.h"

namespace sine_boost {

using frame::copy_text;
using frame::HUGE_TEXT;

namespace {

// A host must give room for a program name, so no text is longer than one.
constexpr std::size_t LONGEST_TEXT = frame::TEXT_CAPACITY - 1;

}  // namespace

void SineBoostEffect::whole_number_text(float value, char* text) {
  WholeDigits digits{};
  const std::size_t count = whole_number_digits(value, digits);
  // Infinity's NO_DIGITS is longer than any text too.
  if (count > LONGEST_TEXT) {
    copy_text(HUGE_TEXT, text);
    return;
  }
  std::memcpy(text, digits.data(), count);
  text[count] = '\0';
}

// The core's text rule of the parameter, written with the frame's number
// conversions.
void SineBoostEffect::param_text(std::int32_t index, char* text) {
  if (index < 0 || index >= PARAM_COUNT) {
    // Not a parameter: the host's buffer keeps what it held.
    return;
  }
  const ParamText shown = PARAMS.at(static_cast<std::size_t>(index)).text(load_values(live_params));
  switch (shown.form) {
    case TextForm::WORDS:
      copy_text(shown.words, text);
      break;
    case TextForm::WHOLE_NUMBER:
      whole_number_text(shown.number, text);
      break;
    case TextForm::DECIMAL:
      float_to_text(shown.number, text);
      break;
    case TextForm::DECIBELS:
      level_to_db_text(shown.number, text);
      break;
  }
}

}  // namespace sine_boost
