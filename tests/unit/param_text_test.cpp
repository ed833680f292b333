// Titles, unit labels and display texts of the six parameters, and the
// whole-number text they use.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "marked_buffer.h"
#include "sine_boost/dsp/params.h"
#include "sine_boost/vst2/sine_boost_effect.h"
#include "test_values.h"

namespace {

using sine_boost::SineBoostEffect;

using test_text::Buffer;
using test_text::FILL;
using test_text::filled;
using test_values::INF;
using test_values::NaN;

// Runs one text operation into a marked buffer; the text must end within
// 24 bytes and nothing after its terminator may be written.
template <typename Write>
std::string guarded_text(Write write) {
  // The marker fill lets the loop below tell written bytes from untouched ones.
  Buffer buffer = filled();
  write(buffer.data());
  const std::size_t length = strnlen(buffer.data(), frame::TEXT_CAPACITY);
  EXPECT_LT(length, frame::TEXT_CAPACITY) << "no terminator within 24 bytes";
  // The check starts right after the terminator, not at the end of the capacity, so padding a
  // short text with zeros would fail too.
  for (std::size_t i = length + 1; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer.at(i), FILL) << "byte " << i << " written";
  }
  return {buffer.data(), std::min(length, frame::TEXT_CAPACITY)};
}

std::string text_of(SineBoostEffect& effect, std::int32_t index) {
  return guarded_text([&](char* t) { effect.param_text(index, t); });
}

// `whole_number_text` is static, so no effect is needed to call it.
std::string whole(float value) {
  return guarded_text([&](char* t) { SineBoostEffect::whole_number_text(value, t); });
}

TEST(ParamTextTest, TitlesAndUnits) {
  SineBoostEffect effect(nullptr);
  constexpr std::array<std::pair<const char*, const char*>, 6> expected = {{
      {" Sin Min", "   Hz   "},
      {" Sin Max", "   Hz   "},
      {" Sin Mode", " On/Off "},
      {" Sin Freq", "   Hz   "},
      {" Sin Mix", "   %    "},
      {" 24dB Boost", "   dB   "},
  }};
  // A seventh parameter stops the build here; without this, `at` would throw only when the test
  // runs.
  static_assert(expected.size() == sine_boost::PARAMS.size(), "a new parameter: give its expected texts here");
  for (std::int32_t i = 0; i < sine_boost::PARAM_COUNT; ++i) {
    const auto& [title, unit] = expected.at(static_cast<std::size_t>(i));
    EXPECT_EQ(guarded_text([&](char* t) { effect.param_title(i, t); }), title) << i;
    EXPECT_EQ(guarded_text([&](char* t) { effect.param_unit(i, t); }), unit) << i;
  }
}

// The texts are scaled values. The bounds are fractions of 20,000 Hz, so 5000 and 15000 stand for
// 0.25 and 0.75. The frequency runs from 50 to 5000 Hz, so 545 is 50 + 0.1 * 4950. A boost of 0 dB
// is a level of 1, reached at 0.0625 because the level is 16 times the parameter.
TEST(ParamTextTest, NewEffectTexts) {
  SineBoostEffect effect(nullptr);
  constexpr std::array<const char*, 6> expected = {"5000", "15000", "Off", "545", "Off", "0.000000"};
  static_assert(expected.size() == sine_boost::PARAMS.size(), "a new parameter: give its expected texts here");
  for (std::int32_t i = 0; i < sine_boost::PARAM_COUNT; ++i) {
    EXPECT_EQ(text_of(effect, i), expected.at(static_cast<std::size_t>(i))) << i;
  }
}

// Parameter values set on a new effect, one index read.
struct TextCase {
  // Applied in order. Parameters not listed keep the values of a new effect.
  std::vector<std::pair<std::int32_t, float>> settings;
  std::int32_t index;
  const char* text;
};

TEST(ParamTextTest, TextsFollowTheLiveValues) {
  using enum sine_boost::ParamIndex;
  // With the sweep off, the frequency shows as a whole number from 50 to 5000; with it on, as 0.05
  // times the value with decimals, so the default 0.1 gives "0.005000". Mix is a percentage whose
  // sign is dropped, and values that round to nothing leave an empty text, while exact zero reads
  // "Off".
  const std::vector<TextCase> cases = {
      // The two ends of the range hide their numbers when crossed or equal.
      {{{SIN_MIN, 0.5F}, {SIN_MAX, 0.5F}}, SIN_MIN, " < Sin Max"},
      {{{SIN_MIN, 0.5F}, {SIN_MAX, 0.5F}}, SIN_MAX, " > Sin Min"},
      {{{SIN_MIN, 0.8F}, {SIN_MAX, 0.3F}}, SIN_MIN, " < Sin Max"},
      {{{SIN_MIN, 0.8F}, {SIN_MAX, 0.3F}}, SIN_MAX, " > Sin Min"},
      {{{SIN_MIN, 0.0F}}, SIN_MIN, "0"},
      {{{SIN_MAX, 1.0F}}, SIN_MAX, "20000"},
      {{{SIN_MIN, 0.00002F}}, SIN_MIN, ""},  // just under 0.4 Hz
      // Exactly 0.5 is not above the threshold.
      {{{SIN_MODE, 0.5F}}, SIN_MODE, "Off"},
      {{{SIN_MODE, 0.5F}}, SIN_FREQ, "545"},
      {{{SIN_MODE, 0.51F}}, SIN_MODE, "On"},
      {{{SIN_MODE, 0.51F}}, SIN_FREQ, "0.005000"},
      {{{SIN_MODE, 0.51F}, {SIN_FREQ, 1.0F}}, SIN_FREQ, "0.050000"},
      {{{SIN_FREQ, 0.0F}}, SIN_FREQ, "50"},
      {{{SIN_FREQ, 0.5F}}, SIN_FREQ, "2525"},
      {{{SIN_FREQ, 1.0F}}, SIN_FREQ, "5000"},
      {{{SIN_MIX, 0.125F}}, SIN_MIX, "13"},  // 12.5 goes up
      {{{SIN_MIX, 0.045F}}, SIN_MIX, "5"},   // exactly 4.5 after rounding, goes up
      {{{SIN_MIX, 1.0F}}, SIN_MIX, "100"},
      {{{SIN_MIX, -0.5F}}, SIN_MIX, "50"},
      {{{SIN_MIX, 0.003F}}, SIN_MIX, ""},
      {{{SIN_MIX, -0.0F}}, SIN_MIX, "Off"},
      {{{BOOST, 1.0F}}, BOOST, "24.08239"},
      {{{BOOST, 0.0F}}, BOOST, "  -oo   "},
      {{{BOOST, -0.25F}}, BOOST, "  -oo   "},
      // NaN members: only sin_min >= sin_max hides the low end's number.
      {{{SIN_MIN, NaN}}, SIN_MIN, "0"},
      {{{SIN_MIN, NaN}}, SIN_MAX, " > Sin Min"},
      {{{SIN_MAX, NaN}}, SIN_MIN, "5000"},
      {{{SIN_MAX, NaN}}, SIN_MAX, " > Sin Min"},
      {{{SIN_MODE, NaN}}, SIN_MODE, "Off"},
      {{{SIN_MODE, NaN}}, SIN_FREQ, "545"},
      {{{SIN_FREQ, NaN}}, SIN_FREQ, "0"},
      {{{SIN_MODE, 1.0F}, {SIN_FREQ, NaN}}, SIN_FREQ, "0.000000"},
      {{{SIN_MIX, NaN}}, SIN_MIX, "Off"},
      {{{BOOST, NaN}}, BOOST, "  -oo   "},
      // Products beyond the float range.
      {{{SIN_MAX, FLT_MAX}}, SIN_MAX, " Huge!  "},
      {{{SIN_MIX, -FLT_MAX}}, SIN_MIX, " Huge!  "},
      {{{BOOST, FLT_MAX}}, BOOST, " Huge!  "},
      {{{SIN_MODE, 1.0F}, {SIN_FREQ, INF}}, SIN_FREQ, " Huge!  "},
  };
  for (const auto& c : cases) {
    // Each case gets its own effect, so settings from earlier cases cannot leak in.
    SineBoostEffect effect(nullptr);
    for (const auto& [index, value] : c.settings) {
      effect.set_param(index, value);
    }
    // The value of the first setting is printed because several cases read the same index.
    EXPECT_EQ(text_of(effect, c.index), c.text)
        << "index " << c.index << ", first setting " << c.settings.front().second;
  }
}

// Processing in swept mode corrects crossed bounds in the live parameters, and the texts must show
// the corrected values. Before the first frame the low end still hides its number.
TEST(ParamTextTest, SweptBoundsShowTheValuesTheProcessingMoved) {
  SineBoostEffect effect(nullptr);
  effect.set_param(sine_boost::SIN_MODE, 1.0F);
  effect.set_param(sine_boost::SIN_MIX, 1.0F);
  effect.set_param(sine_boost::SIN_MIN, 0.8F);
  effect.set_param(sine_boost::SIN_MAX, 0.3F);
  ASSERT_EQ(text_of(effect, 0), " < Sin Max");
  std::array<float, 1> left{0.0F};
  std::array<float, 1> right{0.0F};
  std::array<float*, 2> channels{left.data(), right.data()};
  // One frame is enough to trigger the correction. Inputs and outputs are the same arrays, so this
  // is also an in-place call.
  effect.process_replace(channels.data(), channels.data(), 1);
  // The low end moved to 0.3 - 0.005.
  EXPECT_EQ(text_of(effect, 0), "5900");
  // The high end is kept: 0.3 * 20000 = 6000. The low end now lies below it, so neither hides its
  // number any more.
  EXPECT_EQ(text_of(effect, 1), "6000");
}

TEST(ParamTextTest, UnservedIndexesLeaveTheBufferAlone) {
  SineBoostEffect effect(nullptr);
  // The first index past the end, a negative one, a distant one and both extremes of the type,
  // where careless index arithmetic would overflow.
  for (const std::int32_t index : {sine_boost::PARAM_COUNT, -1, 1000, std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::max()}) {
    // The three operations share one signature, so a single loop can check them all through member
    // pointers.
    for (auto op : {&SineBoostEffect::param_title, &SineBoostEffect::param_unit, &SineBoostEffect::param_text}) {
      Buffer buffer = filled();
      (effect.*op)(index, buffer.data());
      // Comparing the whole buffer shows that not even a terminator was written.
      EXPECT_EQ(buffer, filled()) << index;
    }
  }
}

struct WholeCase {
  float value;
  const char* text;
};

// The sign is dropped, halves go up, and anything between zero and one half gives an empty text,
// while zero and NaN give "0". 0.49999997 is the float just below one half: adding 0.5 to it in
// single precision would round to 1 and wrongly show a digit. The longest text has 23 digits,
// which with the terminator fills the 24 bytes exactly; the next float after 1e23 already gets the
// fixed text.
TEST(ParamTextTest, WholeNumberText) {
  const std::vector<WholeCase> cases = {
      {0.0F, "0"},
      {-0.0F, "0"},
      {NaN, "0"},
      {-3.0F, "3"},
      {0.5F, "1"},
      {2.5F, "3"},  // halves go up, never to even
      {4.5F, "5"},
      {12.5F, "13"},
      {2.4999998F, "2"},
      {99999.5F, "100000"},
      {0.49999997F, ""},
      {-0.3F, ""},
      {std::numeric_limits<float>::denorm_min(), ""},
      {8388607.5F, "8388608"},
      {16777216.0F, "16777216"},
      {16777218.0F, "16777218"},
      {1e17F, "99999998430674944"},  // the float below 10^17: all 17 digits
      // From 18 digits on: 17 significant digits, then zeros.
      {0x1p60F, "1152921504606847000"},      // 1152921504606846976
      {0x1p70F, "1180591620717411300000"},   // 1180591620717411303424
      {0x1p76F, "75557863725914323000000"},  // 23 digits, the longest text
      {1e23F, "99999997781963084000000"},    // 99999997781963083612160
      {std::nextafter(1e23F, INF), " Huge!  "},
      {0x1p77F, " Huge!  "},
      {FLT_MAX, " Huge!  "},
      {-FLT_MAX, " Huge!  "},
      {INF, " Huge!  "},
      {-INF, " Huge!  "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(whole(c.value), c.text) << c.value;
  }
}

}  // namespace
