// The eight-character number texts of the effect base.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "frame/effect_base.h"
#include "marked_buffer.h"
#include "test_values.h"

namespace {

using frame::EffectBase;

using test_values::INF;
using test_values::NaN;
// The smallest positive float, about 1.4e-45: not zero, yet far below the last digit the texts can
// show.
constexpr float DENORM = std::numeric_limits<float>::denorm_min();

// The smallest effect there is: the base with its conversions.
class PlainEffect : public EffectBase {
 public:
  PlainEffect() : EffectBase(nullptr, 1, 1) {}
  // An empty body is enough, as the tests here only call the text conversions.
  void process_add(float** /*inputs*/, float** /*outputs*/, std::int32_t /*frames*/) override {}
};

// Overrides the two operations the unit conversions call, to show that they
// are called as virtual operations: float_to_text records what it is given.
class ProbeEffect : public PlainEffect {
 public:
  explicit ProbeEffect(float rate) : rate(rate) {}
  float sample_rate() override { return rate; }
  void float_to_text(float value, char* text) override {
    received.push_back(value);
    // `sizeof` counts the terminator, so six bytes are copied, which fits the nine-byte arrays the
    // tests pass in.
    std::memcpy(text, "probe", sizeof "probe");
  }
  float rate;
  std::vector<float> received;
};

using test_values::bits;

// Nine bytes may be written, eight characters and a terminator. The other 23 are there to reveal
// an overrun.
constexpr std::size_t GUARDED = 32;
using test_text::FILL;

// Runs one conversion into a buffer filled with a marker and checks that no
// byte after the ninth was written.
template <typename Write>
std::string guarded_number_text(Write write) {
  std::array<char, GUARDED> buffer{};
  buffer.fill(FILL);
  write(buffer.data());
  // The search stops after nine bytes, so a missing terminator gives a length of 9 and a failed
  // check instead of a read past the buffer.
  const std::size_t length = strnlen(buffer.data(), 9);
  EXPECT_LT(length, 9U) << "no terminator within nine bytes";
  for (std::size_t i = 9; i < GUARDED; ++i) {
    EXPECT_EQ(buffer.at(i), FILL) << "byte " << i << " written";
  }
  return {buffer.data(), length};
}

struct FloatCase {
  float value;
  const char* text;
};

// Sign, digits and point share eight characters, and what does not fit is cut. -12.5 loses a
// decimal to its minus and shows as "-12.5000". For the same reason positive numbers reach
// 99,999,999 but negative ones only -9,999,999. Negative zero shows no minus, while the negative
// denormal keeps one.
TEST(NumberTextTest, FloatToTextTable) {
  PlainEffect effect;
  const std::vector<FloatCase> cases = {
      {0.0F, "0.000000"},
      {-0.0F, "0.000000"},
      {1.0F, "1.000000"},
      {12.5F, "12.50000"},
      {-12.5F, "-12.5000"},
      {-0.5F, "-0.50000"},
      {0.005F, "0.004999"},  // 0.004999999888 in single precision: cut, not rounded
      {0.1F, "0.100000"},
      {0.999999F, "0.999998"},
      {123.456F, "123.4560"},
      {-0.001F, "-0.00100"},
      {5000.5F, "5000.500"},
      {9999999.0F, "9999999."},
      {1234567.0F, "1234567."},
      {1234567.9F, "1234567."},
      {-123456.0F, "-123456."},
      {-999999.5F, "-999999."},
      // Integer parts too long for the point show all their digits.
      {10000000.0F, "10000000"},
      {12345678.0F, "12345678"},
      {99999992.0F, "99999992"},  // the largest float not above 99,999,999
      {-1000000.0F, "-1000000"},
      {-1234567.5F, "-1234567"},
      {-9999999.0F, "-9999999"},
      {100000000.0F, " Huge!  "},
      {-10000000.0F, " Huge!  "},
      {FLT_MAX, " Huge!  "},
      {-FLT_MAX, " Huge!  "},
      {INF, " Huge!  "},
      {-INF, " Huge!  "},
      {NaN, "0.000000"},
      {-NaN, "0.000000"},
      {DENORM, "0.000000"},
      {-DENORM, "-0.00000"},
      {FLT_MIN, "0.000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guarded_number_text([&](char* t) { effect.float_to_text(c.value, t); }), c.text) << c.value;
  }
}

// Over a spread of bit patterns, every text has eight characters, and each
// number shown is the value cut after its last shown digit.
TEST(NumberTextTest, FloatToTextCutsEveryValueToEightCharacters) {
  PlainEffect effect;
  // The counter has 64 bits because a 32-bit one could not exceed the limit and would wrap
  // forever. The odd step changes the low bits along with the high ones and visits 65,552
  // patterns.
  for (std::uint64_t pattern = 0; pattern <= 0xFFFFFFFFU; pattern += 65521) {
    const auto value = std::bit_cast<float>(static_cast<std::uint32_t>(pattern));
    std::array<char, 9> text{};
    effect.float_to_text(value, text.data());
    const std::string shown(text.data());
    ASSERT_EQ(shown.size(), 8U) << value;
    const double v = value;
    // Every comparison with NaN is false, so NaN lands in the branch below, which then tells it
    // from numbers that are too large.
    const bool in_range = v <= 99999999.0 && v >= -9999999.0;
    if (!in_range || std::isnan(v)) {
      ASSERT_EQ(shown, std::isnan(v) ? "0.000000" : " Huge!  ") << value;
      continue;
    }
    const double number = std::strtod(shown.c_str(), nullptr);
    const std::size_t point = shown.find('.');
    // The place value of the last digit follows from where the point stands. In "12.50000" the
    // point is at position 2, leaving 7 - 2 = 5 decimals and a last place of 0.00001. In
    // "1234567." it is at 7, which gives 1, the same as for a text without a point.
    const double last_place = point == std::string::npos ? 1.0 : std::pow(10.0, -static_cast<double>(7 - point));
    // Using magnitudes makes a cut towards zero come out positive or zero for either sign.
    const double cut = std::fabs(v) - std::fabs(number);
    // The tiny slack allows for rounding in the double arithmetic. A text that was rounded up
    // would show a larger magnitude than the value and fail here.
    ASSERT_GE(cut, -1e-12 * std::fabs(v)) << value << " shown as " << shown;
    ASSERT_LT(cut, last_place * (1.0 + 1e-9)) << value << " shown as " << shown;
    // A small value may be cut to zero, with or without a minus, so the sign is only required to
    // match when a nonzero number is shown.
    ASSERT_TRUE(number == 0.0 || std::signbit(number) == std::signbit(v)) << value << " shown as " << shown;
  }
}

// The text shows 20 times the base-ten logarithm of the level: 16 gives 24.08239. Zero, negative
// levels and NaN have no finite decibel value and share one fixed text, while infinity is too
// large to show.
TEST(NumberTextTest, LevelToDbText) {
  PlainEffect effect;
  const std::vector<FloatCase> cases = {
      {16.0F, "24.08239"}, {1.0F, "0.000000"},  {0.5F, "-6.02059"},    {2.0F, "6.020599"},
      {0.1F, "-20.0000"},  // -19.99999987 becomes -20.0 in single precision
      {0.0F, "  -oo   "},  {-0.0F, "  -oo   "}, {-1.0F, "  -oo   "},   {-INF, "  -oo   "},
      {NaN, "  -oo   "},   {INF, " Huge!  "},   {FLT_MAX, "770.6367"}, {DENORM, "-897.069"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guarded_number_text([&](char* t) { effect.level_to_db_text(c.value, t); }), c.text) << c.value;
  }
}

// Frequency is the rate divided by the samples, and milliseconds are samples times 1000 divided by
// the rate. A new effect answers as if at 44,100: 100 samples give 441 Hz and 441 samples give 10
// ms.
TEST(NumberTextTest, SampleConversionsUseTheAnnouncedRate) {
  PlainEffect effect;
  const std::vector<FloatCase> hz = {
      {100.0F, "441.0000"},  {1.0F, "44100.00"},   {0.0F, "0.000000"}, {-0.0F, "0.000000"},
      {-100.0F, "-441.000"}, {DENORM, " Huge!  "}, {INF, "0.000000"},  {NaN, "0.000000"},
  };
  for (const auto& c : hz) {
    EXPECT_EQ(guarded_number_text([&](char* t) { effect.samples_to_hz_text(c.value, t); }), c.text) << c.value;
  }
  const std::vector<FloatCase> ms = {
      {44100.0F, "1000.000"}, {441.0F, "10.00000"}, {1.0F, "0.022675"}, {0.0F, "0.000000"},
      {FLT_MAX, " Huge!  "},  {-INF, " Huge!  "},   {NaN, "0.000000"},
  };
  for (const auto& c : ms) {
    EXPECT_EQ(guarded_number_text([&](char* t) { effect.samples_to_ms_text(c.value, t); }), c.text) << c.value;
  }
  // The new rate travels in the float argument of the dispatch call. Both conversions must follow
  // it: 48000 / 100 = 480 Hz, and 48 samples last 1 ms.
  effect.dispatch(frame::OP_SET_SAMPLE_RATE, 0, 0, nullptr, 48000.0F);
  EXPECT_EQ(guarded_number_text([&](char* t) { effect.samples_to_hz_text(100.0F, t); }), "480.0000");
  EXPECT_EQ(guarded_number_text([&](char* t) { effect.samples_to_ms_text(48.0F, t); }), "1.000000");
}

// Zero samples at a rate of zero count as NaN and show as zero; any other number of samples counts
// as infinite, even the smallest denormal. The sign of either operand makes no difference to the
// text.
TEST(NumberTextTest, MillisecondsAtARateOfZeroAreDefined) {
  PlainEffect effect;
  for (const float rate : {0.0F, -0.0F}) {
    effect.set_sample_rate(rate);
    EXPECT_EQ(guarded_number_text([&](char* t) { effect.samples_to_ms_text(0.0F, t); }), "0.000000");
    EXPECT_EQ(guarded_number_text([&](char* t) { effect.samples_to_ms_text(NaN, t); }), "0.000000");
    EXPECT_EQ(guarded_number_text([&](char* t) { effect.samples_to_ms_text(1.0F, t); }), " Huge!  ");
    EXPECT_EQ(guarded_number_text([&](char* t) { effect.samples_to_ms_text(-DENORM, t); }), " Huge!  ");
  }
  // An overriding float_to_text sees what the division would have given.
  ProbeEffect probe(0.0F);
  std::array<char, 9> text{};
  probe.samples_to_ms_text(0.0F, text.data());
  probe.samples_to_ms_text(3.0F, text.data());
  probe.samples_to_ms_text(-3.0F, text.data());
  // This has to be an ASSERT, because the lines below index three entries.
  ASSERT_EQ(probe.received.size(), 3U);
  // The entries stand for 0/0, 3/0 and -3/0, in the order of the calls.
  EXPECT_TRUE(std::isnan(probe.received[0]));
  EXPECT_EQ(probe.received[1], INF);
  EXPECT_EQ(probe.received[2], -INF);
}

TEST(NumberTextTest, UnitConversionsCallTheVirtualOperations) {
  // A rate of 1000 gives round results: 1000 / 4 = 250 Hz, and 250 samples last 250 ms.
  ProbeEffect probe(1000.0F);
  std::array<char, 9> text{};
  probe.samples_to_hz_text(4.0F, text.data());
  EXPECT_STREQ(text.data(), "probe");
  probe.samples_to_hz_text(0.0F, text.data());
  probe.samples_to_ms_text(250.0F, text.data());
  probe.level_to_db_text(10.0F, text.data());
  probe.level_to_db_text(0.1F, text.data());
  // One entry for each call above, in order. The second shows that zero samples still reach
  // `float_to_text`, as a plain 0.0. Levels of 10 and 0.1 arrive as exactly 20 and -20.
  const std::vector<float> expected = {250.0F, 0.0F, 250.0F, 20.0F, -20.0F};
  ASSERT_EQ(probe.received.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(bits(probe.received[i]), bits(expected[i])) << i;
  }
  // The fixed text of a level of zero is not a number to format.
  probe.level_to_db_text(0.0F, text.data());
  EXPECT_STREQ(text.data(), "  -oo   ");
  // The unchanged count proves that the fixed text was written without calling `float_to_text`.
  EXPECT_EQ(probe.received.size(), expected.size());
}

// Numbers are padded on the left to seven characters, and eight digits still fit. Positive values
// above 99,999,999 get the fixed text, but negative ones have no such limit and simply lose their
// last digits, down to the smallest 32-bit number.
TEST(NumberTextTest, IntToTextTable) {
  PlainEffect effect;
  struct IntCase {
    std::int32_t value;
    const char* text;
  };
  const std::vector<IntCase> cases = {
      {42, "     42"},
      {-5, "     -5"},
      {0, "      0"},
      {1234567, "1234567"},
      {12345678, "12345678"},
      {99999999, "99999999"},
      {100000000, " Huge!  "},
      {std::numeric_limits<std::int32_t>::max(), " Huge!  "},
      {-1234567, "-1234567"},
      {-12345678, "-1234567"},  // cut after eight characters
      {std::numeric_limits<std::int32_t>::min(), "-2147483"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guarded_number_text([&](char* t) { effect.int_to_text(c.value, t); }), c.text) << c.value;
  }
}

}  // namespace
