// The sound of the effect: the per-frame arithmetic at any counter value and
// the block operations on the effect object, compared bit for bit.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "frame/host_record.h"
#include "plain_schedule.h"
#include "reference_processing.h"
#include "sine_boost/dsp/processing.h"
#include "sine_boost/vst2/sine_boost_effect.h"
#include "stereo_process.h"
#include "test_values.h"

namespace {

using reference::Mode;
using sine_boost::Carrier;
using sine_boost::LiveValues;
using sine_boost::SineBoostEffect;

// Checks the sample arithmetic at two levels: the per-frame functions called directly with a
// chosen counter, and whole blocks run through an effect object whose counter advances by itself.
// Expected values come either from literals or from the reference implementation fed with the same
// Params. A frame first yields a Carrier from the live values, the counter and the rate, and that
// step may rewrite the live bounds; the sample functions then use the carrier and those same
// values. Effects keep counter and bounds between blocks, so a test that counts frames from 0
// needs a new effect.
constexpr float RATE = 44100.0F;
constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
constexpr std::int32_t MAX_COUNT = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t MIN_COUNT = std::numeric_limits<std::int32_t>::min();

using test_values::bits;
using test_values::set_all;

// Gathers the live values through the library's own read_values, with a callback that finds the
// Params member for each index in reference::SLOTS. An index beyond that table makes at() throw
// instead of reading a wrong member.
LiveValues live_of(const reference::Params& p) {
  return sine_boost::read_values(
      [&p](sine_boost::ParamIndex index) { return p.*reference::SLOTS.at(static_cast<std::size_t>(index)); });
}

// Two channels of input and output and the pointer arrays a host passes.
struct Block {
  // The fill value goes to the inputs alone; the outputs start at zero, so an adding run on a new
  // block gives the same samples as a replacing one.
  explicit Block(std::size_t frames, float fill = 0.0F)
      : in_left(frames, fill), in_right(frames, fill), out_left(frames), out_right(frames) {}
  std::vector<float> in_left, in_right, out_left, out_right;
  // Filled in by run() and not by the constructor, because tests assign whole new vectors to the
  // channels and that can move their storage.
  std::array<float*, 2> inputs{};
  std::array<float*, 2> outputs{};

  void replace(SineBoostEffect& effect) { run(effect, false); }
  void add(SineBoostEffect& effect) { run(effect, true); }
  void run(SineBoostEffect& effect, bool adding) {
    // Taken afresh on every run so that the pointers match the vectors' present storage.
    inputs = {in_left.data(), in_right.data()};
    outputs = {out_left.data(), out_right.data()};
    // The length of in_left sets the frame count for all four channels, so the other three must be
    // at least as long.
    test_audio::process(effect, adding, inputs, outputs, static_cast<std::int32_t>(in_left.size()));
  }
};

// With the mode and boost left at their defaults this is fixed mode at a gain of 1: an input of
// 0.5 comes out as 0.5 while the modulator is 0.
const reference::Params FIXED_CASE{.sin_freq = 1.0F, .sin_mix = 1.0F};
// A mode of 1 is above the 0.5 threshold and so selects the sweep; the frequency stays at its
// default of 0.1, which the test using this case asserts first.
const reference::Params SWEPT_CASE{.sin_mode = 1.0F, .sin_mix = 0.5F};

TEST(ProcessingTest, FixedModeAtCounterOneGivesTheKnownSamples) {
  // Not const, because frame_carrier works on the live values in place and may move the bounds in
  // them.
  LiveValues values = live_of(FIXED_CASE);
  const Carrier carrier = plain_schedule::frame_carrier(values, 1, RATE);
  ASSERT_TRUE(carrier.modulated);
  // The modulator is a double and is compared as one; rounding to float belongs to the sample
  // functions.
  EXPECT_EQ(bits(carrier.modulator), bits(0.6536362995009898));
  // With gain 1 and mix 1 the output is the input times 1 plus the modulator: 0.5 * 1.6536363 =
  // 0.8268181.
  EXPECT_EQ(bits(sine_boost::replaced_sample(carrier, values, 0.5F)), bits(0.826818109F));
  EXPECT_EQ(bits(sine_boost::replaced_sample(carrier, values, -0.25F)), bits(-0.413409054F));
  // The same 0.8268181 on top of the 0.25 already in the output gives 1.0768181.
  EXPECT_EQ(bits(sine_boost::added_sample(carrier, values, 0.5F, 0.25F)), bits(1.07681811F));
}

TEST(ProcessingTest, EffectPlaysTheFixedCaseFromItsFirstFrame) {
  // Frame 0 has the modulator sin(0): the boosted input alone.
  for (const bool adding : {false, true}) {
    // A new effect for each pass, since the expected samples belong to counters 0 and 1.
    SineBoostEffect effect(nullptr);
    set_all(effect, FIXED_CASE);
    Block block(2);
    block.in_left = {0.5F, 0.5F};
    block.in_right = {-0.25F, -0.25F};
    // Old content that tells the two operations apart: adding must keep the 0.25 and replacing
    // must overwrite it. The right output stays at zero, so its expected samples are the same for
    // both.
    block.out_left = {0.25F, 0.25F};
    block.run(effect, adding);
    if (adding) {
      // 0.25 from the buffer plus 0.5 from the input, as the modulator is 0 at counter 0.
      EXPECT_EQ(bits(block.out_left[0]), bits(0.75F));
      EXPECT_EQ(bits(block.out_left[1]), bits(1.07681811F));
    } else {
      EXPECT_EQ(bits(block.out_left[0]), bits(0.5F));
      EXPECT_EQ(bits(block.out_left[1]), bits(0.826818109F));
    }
    EXPECT_EQ(bits(block.out_right[0]), bits(-0.25F)) << adding;
    EXPECT_EQ(bits(block.out_right[1]), bits(-0.413409054F)) << adding;
    // The counter moves once per frame, not once per channel: two stereo frames make 2.
    EXPECT_EQ(effect.frame_count(), 2);
  }
}

TEST(ProcessingTest, SweptModeAtCounter1000GivesTheKnownSample) {
  LiveValues values = live_of(SWEPT_CASE);
  // Pins the default frequency, because the expected samples below hold for this value alone.
  ASSERT_EQ(bits(values.sin_freq), bits(0.10000000149011612F));
  const Carrier carrier = plain_schedule::frame_carrier(values, 1000, RATE);
  EXPECT_EQ(bits(carrier.modulator), bits(-0.8505450869046662));
  // With mix 0.5 half of the modulator counts: 1 + 0.5 * -0.8505451 = 0.5747274.
  EXPECT_EQ(bits(sine_boost::replaced_sample(carrier, values, 1.0F)), bits(0.574727416F));

  SineBoostEffect effect(nullptr);
  set_all(effect, SWEPT_CASE);
  // Frames are counted from 0, so the last of 1001 frames is the one with counter 1000.
  Block block(1001);
  // The 1000 frames before it are silent, yet they must still advance the counter for the last
  // sample to match.
  block.in_left.back() = 1.0F;
  block.in_right.back() = 1.0F;
  block.replace(effect);
  EXPECT_EQ(bits(block.out_left.back()), bits(0.574727416F));
  EXPECT_EQ(bits(block.out_right.back()), bits(0.574727416F));
}

TEST(ProcessingTest, FirstFrameIsTheBoostedInputInBothModulatedModes) {
  for (const float mode : {0.0F, 1.0F}) {
    reference::Params p{.sin_mode = mode, .sin_mix = 0.8F, .boost = 0.3F};
    LiveValues values = live_of(p);
    const Carrier carrier = plain_schedule::frame_carrier(values, 0, RATE);
    EXPECT_TRUE(carrier.modulated);
    // Compared by value and not by bits, so a zero of either sign would do.
    EXPECT_EQ(carrier.modulator, 0.0) << mode;
    // Input times boost comes first, then the factor 16, all in double, with one rounding to float
    // at the end. Here that is 0.7 * 0.3 * 16 = 3.36, which also shows that the result is not
    // limited to 1.
    const double boosted = (double{0.7F} * double{0.3F}) * 16.0;
    EXPECT_EQ(bits(sine_boost::replaced_sample(carrier, values, 0.7F)), bits(static_cast<float>(boosted))) << mode;
  }
}

TEST(ProcessingTest, ModeFollowsMixThenModeInThatOrder) {
  // The mix is decided first: zero of either sign or NaN means plain boost whatever the mode says.
  // After that a mode strictly above 0.5 means swept and everything else, NaN included, means
  // fixed. A plain "mix != 0" test would not do, since NaN passes it.
  struct Case {
    const char* what;
    float sin_mode;
    float sin_mix;
    Mode expected;
  };
  const std::array<Case, 10> cases{{
      {"mix 0", 1.0F, 0.0F, Mode::PLAIN},
      {"mix -0", 1.0F, -0.0F, Mode::PLAIN},
      {"mix NaN", 1.0F, NOT_A_NUMBER, Mode::PLAIN},
      {"mix -0, fixed", 0.0F, -0.0F, Mode::PLAIN},
      {"mode exactly 0.5", 0.5F, 0.5F, Mode::FIXED},
      {"mode just above 0.5", std::nextafter(0.5F, 1.0F), 0.5F, Mode::SWEPT},
      {"mode NaN", NOT_A_NUMBER, 0.5F, Mode::FIXED},
      {"mode negative", -3.0F, 0.5F, Mode::FIXED},
      {"negative mix inverts", 0.0F, -0.5F, Mode::FIXED},
      {"smallest mix modulates", 1.0F, std::numeric_limits<float>::denorm_min(), Mode::SWEPT},
  }};
  // A counter well away from 0, where the modulators of both modes would be 0 and could not be
  // told apart.
  constexpr std::int32_t n = 777;
  constexpr float x = 0.7F;
  for (const Case& c : cases) {
    // Crossed bounds: only swept mode may touch them.
    const reference::Params p{
        .sin_min = 0.6F, .sin_max = 0.4F, .sin_mode = c.sin_mode, .sin_mix = c.sin_mix, .boost = 0.3F};
    // Holds the bounds expected after the frame. They stay crossed in plain and fixed mode; in
    // swept mode the lower one drops just below the upper, from 0.6 to about 0.395.
    reference::Params corrected = p;
    double m = 0.0;
    if (c.expected == Mode::FIXED) {
      m = reference::fixed_modulator(p, n);
    } else if (c.expected == Mode::SWEPT) {
      reference::correct_bounds(corrected);
      // The sweep is computed from the corrected bounds, so the correction has to come first.
      m = reference::swept_modulator(corrected, n);
    }
    LiveValues values = live_of(p);
    const Carrier carrier = plain_schedule::frame_carrier(values, n, RATE);
    // The carrier tells plain from modulated but not fixed from swept; that difference shows in
    // the sample bits and the bounds below.
    EXPECT_EQ(carrier.modulated, c.expected != Mode::PLAIN) << c.what;
    const auto expected = static_cast<float>(reference::channel_value(c.expected, corrected, m, x));
    EXPECT_EQ(bits(sine_boost::replaced_sample(carrier, values, x)), bits(expected)) << c.what;
    // Reads the bounds back from the values handed to frame_carrier, which proves both that swept
    // mode corrects them and that the other modes leave them alone.
    EXPECT_EQ(bits(values.sin_min), bits(corrected.sin_min)) << c.what;
    EXPECT_EQ(bits(values.sin_max), bits(corrected.sin_max)) << c.what;
  }
}

TEST(ProcessingTest, FrameArithmeticHoldsAtAnyCounterValue) {
  // 16777217 is 2^24 + 1, the first positive integer a float cannot hold, so a counter passed
  // through float would come out as 16777216. The two extremes, the neighbour of the smallest and
  // -1 cover the counts around a wrap, and the negative ones are reached after it.
  const std::array<std::int32_t, 10> counters = {0,         1,         1000,          44100, 16777217,
                                                 MAX_COUNT, MIN_COUNT, MIN_COUNT + 1, -1,    -44100};
  // One fixed case and two swept ones. The second adds a negative mix and the full gain of 16, the
  // third has equal bounds that the frame must first part.
  const std::array<reference::Params, 3> settings{{
      {.sin_freq = 0.37F, .sin_mix = 0.6F, .boost = 0.2F},
      {.sin_min = 0.1F, .sin_max = 0.9F, .sin_mode = 0.75F, .sin_freq = 0.9F, .sin_mix = -0.4F, .boost = 1.0F},
      {.sin_min = 0.3F, .sin_max = 0.3F, .sin_mode = 1.0F, .sin_freq = 0.05F, .sin_mix = 1.0F},
  }};
  for (const reference::Params& p : settings) {
    // Taken from the untouched settings; the mode depends on mix and mode value, so correcting the
    // bounds later cannot change it.
    const Mode mode = reference::mode_of(p);
    for (const std::int32_t n : counters) {
      // A copy, because frame_modulator corrects the bounds in its argument and channel_value then
      // needs them as corrected.
      reference::Params expected_live = p;
      const double m = reference::frame_modulator(expected_live, n);
      LiveValues values = live_of(p);
      const Carrier carrier = plain_schedule::frame_carrier(values, n, RATE);
      EXPECT_EQ(bits(carrier.modulator), bits(m)) << n;
      for (const float x : {0.9F, -0.33F}) {
        const double value = reference::channel_value(mode, expected_live, m, x);
        EXPECT_EQ(bits(sine_boost::replaced_sample(carrier, values, x)), bits(static_cast<float>(value))) << n;
        // The old output is added in double before the single rounding to float. Adding it to an
        // already rounded sample would round twice and could differ in the last bit.
        EXPECT_EQ(bits(sine_boost::added_sample(carrier, values, x, 0.125F)), bits(static_cast<float>(value + 0.125)))
            << n;
      }
    }
  }
}

// Large counts make the products inexact, so only this exact order of the
// steps and their roundings gives these bits; a regrouping or a fused
// multiply-add shows up here.
TEST(ProcessingTest, FrameArithmeticMatchesTheReferenceAtRandomCounters) {
  std::mt19937 rng(11);  // NOLINT(cert-msc51-cpp): the same cases on every run
  std::uniform_int_distribution<std::int32_t> any_count(MIN_COUNT, MAX_COUNT);
  std::uniform_real_distribution<float> unit(0.0F, 1.0F);
  std::uniform_real_distribution<float> sample(-1.0F, 1.0F);
  for (int trial = 0; trial < 40000; ++trial) {
    // Members in a braced list are evaluated in order, so the random draws fall to the same
    // members on every run.
    const reference::Params p{.sin_min = unit(rng),
                              .sin_max = unit(rng),
                              .sin_mode = trial % 2 == 0 ? 0.25F : 0.75F,
                              .sin_freq = unit(rng),
                              .sin_mix = sample(rng),
                              .boost = unit(rng)};
    // Two trials in four draw from the whole counter range, the other two stay within 1999999
    // either side of zero, about 45 seconds of sound. With the mode changing every trial, all four
    // pairings of mode and range get 10000 trials.
    const std::int32_t n = trial % 4 < 2 ? any_count(rng) : any_count(rng) % 2000000;
    reference::Params expected_live = p;
    const Mode mode = reference::mode_of(p);
    const double m = reference::frame_modulator(expected_live, n);
    LiveValues values = live_of(p);
    const Carrier carrier = plain_schedule::frame_carrier(values, n, RATE);
    // Stops at the first mismatch, which would otherwise be repeated for thousands of trials; the
    // trial and counter in the message are enough to find the case again.
    ASSERT_EQ(bits(carrier.modulator), bits(m)) << "trial " << trial << ", n " << n;
    const float x = sample(rng);
    const float y = sample(rng);
    const double value = reference::channel_value(mode, expected_live, m, x);
    ASSERT_EQ(bits(sine_boost::replaced_sample(carrier, values, x)), bits(static_cast<float>(value))) << trial;
    ASSERT_EQ(bits(sine_boost::added_sample(carrier, values, x, y)), bits(static_cast<float>(value + double{y})))
        << trial;
  }
}

// Counts where the carrier frequency lies so close to a rounding step that a
// fused multiply-add in it (the first) or dividing by a precomputed factor
// over the rate (the others) moves the carrier frequency by one step. The
// expected bits are fixed here, not computed, so that a build whose compiler
// fuses the reference's arithmetic as well still fails.
TEST(ProcessingTest, SweptCarrierKeepsEveryRoundingAtSensitiveCounts) {
#if !defined(__GLIBC__)
  // MinGW's sin reduces arguments this large less exactly than glibc's.
  GTEST_SKIP() << "the expected bits are those of glibc's sin";
#endif
  // The expected results are kept as raw bit patterns, so no decimal conversion stands between the
  // table and the comparison.
  struct Case {
    float sin_freq;
    std::int32_t n;
    std::uint64_t modulator;
    std::uint32_t sample;
  };
  // The frequencies are hexadecimal literals because these cases depend on the exact float; a
  // shortened decimal could name its neighbour and lose the sensitivity.
  const std::array<Case, 3> cases{{
      {0x1.16f336p-1F, 2029890424, 0xBFE4B2D56FF5232BU, 0x3EB4D2AAU},
      {0x1.293d18p-1F, 1389785962, 0xBFEDF40A9F502279U, 0x3D82FD58U},
      {0x1.90283cp-2F, 1240277937, 0xBF95B8EA77A3F7D1U, 0x3F7A91C5U},
  }};
  for (const Case& c : cases) {
    LiveValues values = live_of({.sin_mode = 1.0F, .sin_freq = c.sin_freq, .sin_mix = 1.0F});
    const Carrier carrier = plain_schedule::frame_carrier(values, c.n, RATE);
    EXPECT_EQ(bits(carrier.modulator), c.modulator) << c.n;
    // At input 1, gain 1 and mix 1 the sample is 1 plus the modulator: in the first case about 1 -
    // 0.6468 = 0.3532.
    EXPECT_EQ(bits(sine_boost::replaced_sample(carrier, values, 1.0F)), c.sample) << c.n;
  }
}

TEST(ProcessingTest, CounterWrapsToTheSmallestValue) {
  // At 44100 frames a second the largest count is reached after about 13.5 hours, so a long
  // session does get here. A plain signed increment would be undefined at this point.
  EXPECT_EQ(sine_boost::next_frame(MAX_COUNT), MIN_COUNT);
  EXPECT_EQ(sine_boost::next_frame(MIN_COUNT), MIN_COUNT + 1);
  // After the wrap the count climbs through the negative numbers and passes 0 again without a
  // special step.
  EXPECT_EQ(sine_boost::next_frame(-1), 0);
  EXPECT_EQ(sine_boost::next_frame(0), 1);
  static_assert(sine_boost::next_frame(MAX_COUNT) == MIN_COUNT, "usable in constant expressions, so free of UB");
}

TEST(ProcessingTest, SweptModeSeparatesOnlyCrossedOrEqualLiveBounds) {
  // The inputs are what the host sets; the expected pair is what the live values hold after one
  // frame.
  struct Case {
    const char* what;
    float sin_min;
    float sin_max;
    float sin_mode;
    float sin_mix;
    float expected_min;
    float expected_max;
  };
  // The gap is the float 0.005 widened to double, added there and rounded once, so the expected
  // bits match that order of steps.
  const auto gap_above_half = static_cast<float>(0.5 + double{0.005F});
  // Equal or crossed bounds keep the upper one and put the lower one 0.005 beneath it: 0.75 and
  // 0.25 become 0.245 and 0.25, and 0x3EFD70A4 is 0.495. An upper bound that is NaN is replaced by
  // the lower plus the gap, 0.505. Near 1e9 neighbouring floats lie 64 apart, so taking 0.005 away
  // rounds back to the same number and the bounds stay equal.
  const std::array<Case, 9> cases{{
      {"equal", 0.5F, 0.5F, 1.0F, 0.5F, std::bit_cast<float>(0x3EFD70A4U), 0.5F},
      {"crossed", 0.75F, 0.25F, 1.0F, 0.5F, 0.245000005F, 0.25F},
      {"equal zeros of both signs", -0.0F, 0.0F, 1.0F, 0.5F, -0.005F, 0.0F},
      {"close but ordered", 0.5F, 0.501F, 1.0F, 0.5F, 0.5F, 0.501F},
      {"upper bound NaN", 0.5F, NOT_A_NUMBER, 1.0F, 0.5F, 0.5F, gap_above_half},
      {"swept but mix 0", 0.5F, 0.5F, 1.0F, 0.0F, 0.5F, 0.5F},
      {"swept but mix -0", 0.75F, 0.25F, 1.0F, -0.0F, 0.75F, 0.25F},
      {"fixed", 0.75F, 0.25F, 0.5F, 0.5F, 0.75F, 0.25F},
      {"huge equal bounds the gap cannot part", 1e9F, 1e9F, 1.0F, 0.5F, 1e9F, 1e9F},
  }};
  // Makes sure that the decimal literal in the table stands for the float that is meant.
  ASSERT_EQ(bits(0.245000005F), 0x3E7AE148U);
  for (const Case& c : cases) {
    SineBoostEffect effect(nullptr);
    set_all(effect, {.sin_min = c.sin_min, .sin_max = c.sin_max, .sin_mode = c.sin_mode, .sin_mix = c.sin_mix});
    // One frame is enough, as the correction is made while the frame's carrier is worked out.
    Block block(1, 0.5F);
    block.replace(effect);
    // get_param reads the live values, so the corrected bounds are what a host sees when it asks.
    EXPECT_EQ(bits(effect.get_param(0)), bits(c.expected_min)) << c.what;
    EXPECT_EQ(bits(effect.get_param(1)), bits(c.expected_max)) << c.what;
    // The correction must not reach the program bank, or playing a program would change what is
    // stored in it.
    const sine_boost::EffectProgram* stored = effect.program(0);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(bits(stored->values[0]), bits(c.sin_min)) << c.what << ": the program keeps what the host set";
    EXPECT_EQ(bits(stored->values[1]), bits(c.sin_max)) << c.what << ": the program keeps what the host set";
    EXPECT_EQ(effect.frame_count(), 1) << c.what;
  }
}

TEST(ProcessingTest, NaNLowerBoundSpreadsToTheUpper) {
  SineBoostEffect effect(nullptr);
  set_all(effect, {.sin_min = NOT_A_NUMBER, .sin_max = 0.5F, .sin_mode = 1.0F, .sin_mix = 0.5F});
  // Two frames, so that index 1 holds a sample whose counter is not 0.
  Block block(2, 0.5F);
  block.replace(effect);
  // With a NaN below there is no number to measure the gap from, and the upper bound is lost as
  // well, although it was a good 0.5.
  EXPECT_TRUE(std::isnan(effect.get_param(0)));
  EXPECT_TRUE(std::isnan(effect.get_param(1)));
  EXPECT_TRUE(std::isnan(block.out_left[1])) << "results that are not numbers are stored";
}

TEST(ProcessingTest, NonFiniteResultsAreStored) {
  struct Case {
    const char* what = "";
    reference::Params p;
  };
  const float infinity = std::numeric_limits<float>::infinity();
  // NaN enters once through the gain and once through the frequency. The infinite frequency gives
  // an infinite argument, for which the sine is NaN.
  const std::array<Case, 4> cases{{
      {"boost NaN, plain", {.boost = NOT_A_NUMBER}},
      {"boost NaN, fixed", {.sin_mix = 0.5F, .boost = NOT_A_NUMBER}},
      {"frequency NaN, fixed", {.sin_freq = NOT_A_NUMBER, .sin_mix = 0.5F}},
      {"frequency infinite, swept", {.sin_mode = 1.0F, .sin_freq = infinity, .sin_mix = 0.5F}},
  }};
  for (const Case& c : cases) {
    SineBoostEffect effect(nullptr);
    set_all(effect, c.p);
    Block block(2, 0.5F);
    block.replace(effect);
    EXPECT_TRUE(std::isnan(block.out_left[1])) << c.what;
    EXPECT_TRUE(std::isnan(block.out_right[1])) << c.what;
  }
  SineBoostEffect loud(nullptr);
  // 1000 * 1e38 * 16 is 1.6e42, which a double holds easily but which lies far above the largest
  // float, about 3.4e38. The overflow therefore happens in the final rounding.
  set_all(loud, {.boost = 1e38F});
  Block block(1, 1e3F);
  block.replace(loud);
  EXPECT_EQ(block.out_left[0], infinity) << "too large a value rounds to infinity";
}

TEST(ProcessingTest, ZeroOrNegativeFramesDoNothing) {
  SineBoostEffect effect(nullptr);
  set_all(effect, SWEPT_CASE);
  // Brings the counter to 3, so that a reset to 0 would be noticed as well as an advance.
  Block warm_up(3, 0.5F);
  warm_up.replace(effect);
  // Equal bounds would be corrected by any frame that ran.
  set_all(effect, {.sin_min = 0.5F, .sin_max = 0.5F, .sin_mode = 1.0F, .sin_mix = 0.5F});
  // Fills inputs and outputs alike; no sample in either may change.
  constexpr float SENTINEL = -7.0F;
  // The smallest count is here because a frame count turned unsigned, or negated, would become a
  // huge loop length.
  for (const std::int32_t frames : {0, -1, MIN_COUNT}) {
    for (const bool adding : {false, true}) {
      std::array<float, 4> in_left{};
      std::array<float, 4> in_right{};
      std::array<float, 4> out_left{};
      std::array<float, 4> out_right{};
      for (auto* channel : {&in_left, &in_right, &out_left, &out_right}) {
        channel->fill(SENTINEL);
      }
      test_audio::process(effect, adding, {in_left.data(), in_right.data()}, {out_left.data(), out_right.data()},
                          frames);
      for (const auto* channel : {&in_left, &in_right, &out_left, &out_right}) {
        for (const float sample : *channel) {
          EXPECT_EQ(bits(sample), bits(SENTINEL)) << frames;
        }
      }
      EXPECT_EQ(effect.frame_count(), 3) << frames;
      // A single frame that ran would have lowered this bound to 0.495.
      EXPECT_EQ(effect.get_param(0), 0.5F) << frames;
    }
  }
}

TEST(ProcessingTest, CounterAdvancesInPlainBoostToo) {
  SineBoostEffect effect(nullptr);
  set_all(effect, {.sin_mode = 1.0F, .sin_mix = 0.0F});
  Block block(5);
  block.replace(effect);
  // Both operations share one counter: 5 frames replaced and 5 added make 10. Plain boost does not
  // use the count, but the carrier takes it up when the mix is raised later.
  block.add(effect);
  EXPECT_EQ(effect.frame_count(), 10);
}

// How the host lays out the four channels over its buffers. The last two
// overlap at an offset: what comes out is fixed by the order of reads and
// writes within a frame and from frame to frame.
enum class Layout {
  SEPARATE,
  IN_PLACE,
  // The right input of a frame lies where its left output goes, so both inputs must be read before
  // either output is written.
  LEFT_OUTPUT_IS_RIGHT_INPUT,
  // The right output of frame i becomes the left input of frame i + 3.
  RIGHT_OUTPUT_AHEAD_OF_LEFT_INPUT,
  // Each left output is the left input of the very next frame, so a loop that loads several frames
  // ahead would read stale samples.
  LEFT_OUTPUT_AHEAD_OF_LEFT_INPUT
};

constexpr std::int32_t FRAMES = 150;  // more than one of any short run a loop might work in

// Runs one block with the given layout on the effect or, with no effect, on
// the reference; returns the final contents of the four buffers used.
std::array<std::vector<float>, 4> run_layout(SineBoostEffect* effect, Layout layout, bool adding,
                                             const reference::Params& p) {
  // Buffers 0 and 1 start as the left and right input, 2 and 3 as the left and right output; a
  // layout may leave one or two of them unused.
  std::array<std::vector<float>, 4> buffers;
  for (std::size_t b = 0; b < buffers.size(); ++b) {
    // Three samples more than are processed, so the layout with an offset of 3 still ends inside
    // its buffer.
    for (std::int32_t i = 0; i < FRAMES + 3; ++i) {
      // A falling ramp with its own start in each buffer, so a sample taken from the wrong place
      // has the wrong value. The outputs are filled too, which gives the adding runs something to
      // add to.
      buffers.at(b).push_back(static_cast<float>(b + 1) * 0.1F - static_cast<float>(i) * 0.013F);
    }
  }
  float* in_left = buffers[0].data();
  float* in_right = buffers[1].data();
  float* out_left = buffers[2].data();
  float* out_right = buffers[3].data();
  if (layout == Layout::IN_PLACE) {
    out_left = in_left;
    out_right = in_right;
  } else if (layout == Layout::LEFT_OUTPUT_IS_RIGHT_INPUT) {
    in_right = out_left;
  } else if (layout == Layout::RIGHT_OUTPUT_AHEAD_OF_LEFT_INPUT) {
    out_right = in_left + 3;
  } else if (layout == Layout::LEFT_OUTPUT_AHEAD_OF_LEFT_INPUT) {
    out_left = in_left + 1;
  }
  if (effect == nullptr) {
    // The reference gets its settings from p here, while an effect must already have been given
    // the same p by the caller and have played nothing yet.
    reference::Model model;
    model.live = p;
    model.process(adding, in_left, in_right, out_left, out_right, FRAMES);
  } else {
    test_audio::process(*effect, adding, {in_left, in_right}, {out_left, out_right}, FRAMES);
  }
  return buffers;
}

TEST(ProcessingTest, SharedBuffersAreReadBeforeTheyAreWritten) {
  const reference::Params p{
      .sin_min = 0.2F, .sin_max = 0.3F, .sin_mode = 0.9F, .sin_freq = 0.6F, .sin_mix = 0.7F, .boost = 0.4F};
  for (const Layout layout : {Layout::SEPARATE, Layout::IN_PLACE, Layout::LEFT_OUTPUT_IS_RIGHT_INPUT,
                              Layout::RIGHT_OUTPUT_AHEAD_OF_LEFT_INPUT, Layout::LEFT_OUTPUT_AHEAD_OF_LEFT_INPUT}) {
    for (const bool adding : {false, true}) {
      // New for each pass, so that its counter starts level with the reference's.
      SineBoostEffect effect(nullptr);
      set_all(effect, p);
      const auto actual = run_layout(&effect, layout, adding, p);
      const auto expected = run_layout(nullptr, layout, adding, p);
      for (std::size_t b = 0; b < actual.size(); ++b) {
        // Goes over all of each buffer, the inputs and the three spare samples included, so a
        // write outside the expected range is found too.
        for (std::size_t i = 0; i < actual[b].size(); ++i) {
          ASSERT_EQ(bits(actual[b][i]), bits(expected[b][i]))
              << "layout " << static_cast<int>(layout) << ", adding " << adding << ", buffer " << b << ", frame " << i;
        }
      }
    }
  }
  // Replacing in place gives the same samples as replacing into separate buffers.
  SineBoostEffect separate(nullptr);
  SineBoostEffect in_place(nullptr);
  set_all(separate, p);
  set_all(in_place, p);
  const auto apart = run_layout(&separate, Layout::SEPARATE, false, p);
  const auto shared = run_layout(&in_place, Layout::IN_PLACE, false, p);
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(FRAMES); ++i) {
      // In place the outputs lie in buffers 0 and 1, apart they lie in 2 and 3, hence the + 2. The
      // spare samples are left out because they keep different ramps.
      ASSERT_EQ(bits(shared.at(c).at(i)), bits(apart.at(c + 2).at(i))) << "channel " << c << ", frame " << i;
    }
  }
}

TEST(ProcessingTest, RateStaysAtItsStartValue) {
  SineBoostEffect effect(nullptr);
  // The host's rate is recorded and reported back, but the start rate is a separate value that
  // this call must leave alone.
  effect.dispatch(frame::OP_SET_SAMPLE_RATE, 0, 0, nullptr, 48000.0F);
  EXPECT_EQ(effect.sample_rate(), 48000.0F);
  EXPECT_EQ(bits(effect.start_rate()), bits(44100.0F));
}

}  // namespace
