// The effect's sound as a host hears it: the built library loaded and driven
// through the record, every sample compared bit for bit with the reference.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/plugin_file.h"
#include "random_values.h"
#include "reference_processing.h"
#include "stereo_process.h"
#include "test_values.h"

namespace {

using test_values::bits;
using test_values::set_all;

// Shows the bit pattern in failure messages, where two floats may print the same decimals and
// still differ. Padding keeps eight digits: 1.0F gives 0x3f800000.
std::string hex(float value) {
  std::ostringstream text;
  text << "0x" << std::hex << std::setw(8) << std::setfill('0') << bits(value);
  return text.str();
}

// Equal bit patterns; any two NaNs count as equal, since the arithmetic does
// not fix which NaN comes out.
bool same_sample(float a, float b) { return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b); }

// Stereo buffers for one block; `in_place` makes the outputs the inputs.
struct Block {
  // The output vectors hold data before a run as well, since an adding run sums into them.
  std::vector<float> in_left, in_right, out_left, out_right;
  bool in_place = false;

  // Runs the loaded effect over the buffers. In place, the results land in the input vectors and
  // the output vectors must stay as they were, which same_blocks also checks.
  void run(host::Effect& effect, bool adding, std::int32_t frames) {
    std::array<float*, 2> inputs = {in_left.data(), in_right.data()};
    std::array<float*, 2> outputs = {out_left.data(), out_right.data()};
    if (in_place) {
      outputs = inputs;
    }
    test_audio::process(effect, adding, inputs, outputs, frames);
  }
  // Applies the same aliasing as the overload above, so that a copy of a Block run through the
  // model can be compared buffer by buffer.
  void run(reference::Model& model, bool adding, std::int32_t frames) {
    float* out_left_ptr = in_place ? in_left.data() : out_left.data();
    float* out_right_ptr = in_place ? in_right.data() : out_right.data();
    model.process(adding, in_left.data(), in_right.data(), out_left_ptr, out_right_ptr, frames);
  }
  // This order gives the buffer numbers in failure messages: 0 and 1 are the inputs, 2 and 3 the
  // outputs.
  [[nodiscard]] std::array<const std::vector<float>*, 4> channels() const {
    return {&in_left, &in_right, &out_left, &out_right};
  }
};

// Asserts that every sample of every buffer agrees.
::testing::AssertionResult same_blocks(const Block& actual, const Block& expected) {
  // Inputs are compared along with outputs, so a write into an input buffer that is not shared
  // shows up too. The expected block must be at least as long as the actual one, or at() throws.
  const auto got = actual.channels();
  const auto want = expected.channels();
  for (std::size_t c = 0; c < got.size(); ++c) {
    for (std::size_t i = 0; i < got.at(c)->size(); ++i) {
      const float a = got.at(c)->at(i);
      const float e = want.at(c)->at(i);
      if (!same_sample(a, e)) {
        return ::testing::AssertionFailure() << "buffer " << c << ", frame " << i << ": got " << a << " (" << hex(a)
                                             << "), expected " << e << " (" << hex(e) << ")";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Gives the channels different waves, so a swap would show, and fills the outputs with ramps, so
// that adding and replacing give different results.
Block ramp_block(std::size_t frames) {
  Block block;
  for (std::size_t i = 0; i < frames; ++i) {
    const auto t = static_cast<float>(i);
    block.in_left.push_back(std::sin(t * 0.05F) * 0.8F);
    block.in_right.push_back(std::cos(t * 0.07F) * -0.6F);
    block.out_left.push_back(0.01F * t);
    block.out_right.push_back(-0.02F * t);
  }
  return block;
}

host::Effect load() { return host::Effect::load(test_host::plugin_path()); }

TEST(ProcessingHostTest, FreshEffectPassesInputThroughExactly) {
  constexpr float big = std::numeric_limits<float>::max();
  constexpr float inf = std::numeric_limits<float>::infinity();
  // Bit comparison makes the small cases count: adding +0.0 to -0.0 would lose its sign, and
  // flushing denormals to zero would lose denorm_min.
  const std::vector<float> specials = {0.0F,
                                       -0.0F,
                                       std::numeric_limits<float>::denorm_min(),
                                       std::numeric_limits<float>::min(),
                                       -1e-30F,
                                       1.0F,
                                       -1.0F,
                                       3.75F,
                                       big,
                                       -big,
                                       inf,
                                       -inf};
  std::mt19937 rng(7);  // NOLINT(cert-msc51-cpp): the same cases on every run
  std::uniform_real_distribution<float> any(-2.0F, 2.0F);
  Block block;
  block.in_left = specials;
  for (std::size_t i = 0; i < specials.size(); ++i) {
    block.in_right.push_back(any(rng));
    block.out_left.push_back(any(rng));
    // The special values in reverse, halved, so that adding also meets them in the earlier output:
    // frame 0 gets -inf and frame 2 gets half of -big.
    block.out_right.push_back(specials.at(specials.size() - 1 - i) * 0.5F);
  }
  const auto frames = static_cast<std::int32_t>(specials.size());

  auto replacing = load();
  // Run on a copy, because the original block supplies the expected values afterwards.
  Block replaced = block;
  replaced.run(replacing, false, frames);
  for (std::size_t i = 0; i < specials.size(); ++i) {
    EXPECT_EQ(bits(replaced.out_left[i]), bits(block.in_left[i])) << i;
    EXPECT_EQ(bits(replaced.out_right[i]), bits(block.in_right[i])) << i;
  }

  auto adding = load();
  Block added = block;
  added.run(adding, true, frames);
  for (std::size_t i = 0; i < specials.size(); ++i) {
    // The expected value is a single float addition of input and earlier output, so any additional
    // rounding on the way would show.
    EXPECT_TRUE(same_sample(added.out_left[i], block.in_left[i] + block.out_left[i])) << i;
    EXPECT_TRUE(same_sample(added.out_right[i], block.in_right[i] + block.out_right[i])) << i;
  }
}

// What may happen between two blocks without disturbing the count.
struct Interlude {
  // The lambdas capture nothing, which lets them convert to this plain function pointer. The last
  // field tells the test to restore the model's parameters too.
  const char* what;
  void (*act)(host::Effect&);
  bool reselects_program;
};

TEST(ProcessingHostTest, BlocksContinueTheCountWhateverHappensBetweenThem) {
  // Crossed bounds, so a program change brings them back and they are
  // corrected again; a fast sweep, so any slip of the count shows.
  const reference::Params p{
      .sin_min = 0.7F, .sin_max = 0.3F, .sin_mode = 1.0F, .sin_freq = 0.9F, .sin_mix = 0.6F, .boost = 0.2F};
  const std::array<Interlude, 6> interludes{{
      {"nothing", [](host::Effect&) {}, false},
      {"program change", [](host::Effect& e) { e.set_program(1); }, true},
      {"power off and on",
       [](host::Effect& e) {
         e.dispatch(frame::OP_POWER, 0, 0);
         e.dispatch(frame::OP_POWER, 0, 1);
       },
       false},
      {"sample rate 48000", [](host::Effect& e) { e.dispatch(frame::OP_SET_SAMPLE_RATE, 0, 0, nullptr, 48000.0F); },
       false},
      {"block size", [](host::Effect& e) { e.dispatch(frame::OP_SET_BLOCK_SIZE, 0, 17); }, false},
      {"host start", [](host::Effect& e) { e.start(96000.0F, 64); }, false},
  }};
  // Puts the same values into programs 0 and 1 and ends on 0. The interlude's switch to program 1
  // is then a real change that brings back the uncorrected bounds but asks for no different sound.
  const auto prepare = [&p](host::Effect& effect) {
    effect.set_program(1);
    set_all(effect, p);
    effect.set_program(0);
    set_all(effect, p);
  };
  for (const Interlude& interlude : interludes) {
    for (const bool first_adds : {false, true}) {
      for (const bool second_adds : {false, true}) {
        SCOPED_TRACE(::testing::Message() << interlude.what << ", adding " << first_adds << second_adds);
        // Cut below into two blocks of 64 frames, the second starting at frame 64.
        const Block start = ramp_block(128);

        auto split = load();
        prepare(split);
        Block first;
        Block second;
        for (auto [part, offset] : {std::pair{&first, 0}, std::pair{&second, 64}}) {
          for (auto [to, from] :
               {std::pair{&part->in_left, &start.in_left}, std::pair{&part->in_right, &start.in_right},
                std::pair{&part->out_left, &start.out_left}, std::pair{&part->out_right, &start.out_right}}) {
            to->assign(from->begin() + offset, from->begin() + offset + 64);
          }
        }
        // Copied before the runs, which overwrite the buffers.
        Block expected_first = first;
        Block expected_second = second;
        first.run(split, first_adds, 64);
        interlude.act(split);
        second.run(split, second_adds, 64);

        // One model serves both blocks, so its count carries on from the first to the second as
        // the effect's must.
        reference::Model model;
        model.live = p;
        expected_first.run(model, first_adds, 64);
        // The model is given no program bank here, so assigning p again stands for reloading the
        // stored values. After the other interludes it keeps the bounds that the first block
        // corrected.
        if (interlude.reselects_program) {
          model.live = p;
        }
        expected_second.run(model, second_adds, 64);
        EXPECT_TRUE(same_blocks(first, expected_first));
        EXPECT_TRUE(same_blocks(second, expected_second));

        // A single call either adds or replaces throughout, so an uncut run of 128 frames can only
        // match when both halves use the same mode. Frame 64 + i of the whole then equals frame i
        // of the second block.
        if (first_adds == second_adds) {
          auto whole = load();
          prepare(whole);
          Block one = start;
          one.run(whole, first_adds, 128);
          for (std::size_t i = 0; i < 64; ++i) {
            ASSERT_EQ(bits(one.out_left[i]), bits(first.out_left[i])) << i;
            ASSERT_EQ(bits(one.out_right[i]), bits(first.out_right[i])) << i;
            ASSERT_EQ(bits(one.out_left[64 + i]), bits(second.out_left[i])) << 64 + i;
            ASSERT_EQ(bits(one.out_right[64 + i]), bits(second.out_right[i])) << 64 + i;
          }
        }
      }
    }
  }
}

TEST(ProcessingHostTest, PhasesUseTheRateOfConstructionNotTheHostRate) {
  auto effect = load();
  // The model is told no rate. If the effect took its phase steps from the 48000 announced here,
  // the sines would drift apart from the reference within the block.
  effect.start(48000.0F, 256);
  const reference::Params p{.sin_freq = 0.1F, .sin_mix = 1.0F};
  set_all(effect, p);
  Block actual = ramp_block(256);
  Block expected = actual;
  actual.run(effect, false, 256);
  reference::Model model;
  model.live = p;
  expected.run(model, false, 256);
  EXPECT_TRUE(same_blocks(actual, expected));
}

TEST(ProcessingHostTest, CorrectedBoundsShowInGetParamWhileTheProgramKeepsTheSetValue) {
  auto effect = load();
  // Equal bounds count as crossed, and the sweep mode is on because the correction happens while a
  // swept frame is processed.
  set_all(effect, {.sin_min = 0.5F, .sin_max = 0.5F, .sin_mode = 1.0F, .sin_mix = 0.5F});
  Block block = ramp_block(1);
  block.run(effect, false, 1);
  // 0x3EFD70A4 is the float nearest 0.495: Sin Min is moved just below Sin Max, which keeps its
  // 0.5.
  EXPECT_EQ(bits(effect.get_param(0)), 0x3EFD70A4U);
  EXPECT_EQ(bits(effect.get_param(1)), bits(0.5F));

  // Selecting the program anew brings back what the host set ...
  effect.set_program(1);
  // The correction touched only the live values, not the stored program, so coming back from
  // program 1 restores 0.5.
  effect.set_program(0);
  EXPECT_EQ(bits(effect.get_param(0)), bits(0.5F));
  // ... until the next swept frame corrects it again.
  block.run(effect, true, 1);
  EXPECT_EQ(bits(effect.get_param(0)), 0x3EFD70A4U);
}

// About one call in ten asks for -3 to 0 frames, where nothing may be processed; the rest ask for
// 1 to 700.
std::int32_t random_frames(std::mt19937& rng) {
  if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) {
    return std::uniform_int_distribution<std::int32_t>(-3, 0)(rng);
  }
  return std::uniform_int_distribution<std::int32_t>(1, 700)(rng);
}

TEST(ProcessingHostTest, RandomBlocksMatchTheReferenceBitForBit) {
  for (const std::uint32_t seed : {1U, 2U, 3U, 4U, 5U}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    // The seed makes a failure repeatable with the same standard library; the distributions may
    // draw other values from it under a different one.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> sample(-1.5F, 1.5F);
    auto effect = load();
    // Effect and model both live through all 200 blocks, so a slip in the count or in a corrected
    // bound carries into later blocks and is not hidden by a fresh start.
    reference::Model model;
    for (int b = 0; b < 200; ++b) {
      SCOPED_TRACE(::testing::Message() << "block " << b);
      const int changes = std::uniform_int_distribution<int>(0, 3)(rng);
      for (int c = 0; c < changes; ++c) {
        const std::int32_t index = std::uniform_int_distribution<std::int32_t>(0, 5)(rng);
        const float value = test_audio::random_value(rng);
        // Both sides get the same value in the same order, which matters when one index is drawn
        // twice before a block.
        effect.set_param(index, value);
        model.set(index, value);
      }
      const std::int32_t frames = random_frames(rng);
      const bool adding = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
      Block actual;
      actual.in_place = std::uniform_int_distribution<int>(0, 3)(rng) == 0;
      // At least one sample, even for -3 frames: the pointers stay valid and that sample shows
      // whether an empty call wrote anything.
      const auto size = static_cast<std::size_t>(std::max(frames, 1));
      for (auto* channel : {&actual.in_left, &actual.in_right, &actual.out_left, &actual.out_right}) {
        for (std::size_t i = 0; i < size; ++i) {
          channel->push_back(sample(rng));
        }
      }
      // Taken after filling and before the run, and it carries in_place along, so both sides start
      // from identical data and aliasing.
      Block expected = actual;
      actual.run(effect, adding, frames);
      expected.run(model, adding, frames);
      // Stops at the first differing block, since the ones after it could differ merely as a
      // consequence.
      ASSERT_TRUE(same_blocks(actual, expected))
          << (adding ? "adding" : "replacing") << ", " << frames << " frames" << (actual.in_place ? ", in place" : "");
      for (std::int32_t i = 0; i < 2; ++i) {
        // Processing may rewrite the two bounds, so they are compared after the block as well as
        // the sound.
        ASSERT_TRUE(same_sample(effect.get_param(i), i == 0 ? model.live.sin_min : model.live.sin_max)) << i;
      }
    }
  }
}

}  // namespace
