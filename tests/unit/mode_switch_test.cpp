// The effect works out the sines of a stretch of frames before their samples;
// a host thread that switches the mode meanwhile must still see each frame
// play the mode that frame read, plain boost included.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "reference_processing.h"
#include "sine_boost/dsp/block_engine.h"
#include "sine_boost/vst2/sine_boost_effect.h"
#include "stereo_process.h"
#include "test_values.h"

namespace {

using reference::Mode;
using sine_boost::SineBoostEffect;

constexpr std::size_t BLOCK_FRAMES = 512;
// With 512 frames each, this gives 204,800 frames for the host thread to interrupt.
constexpr int BLOCKS_PLAYED = 400;
// The stretch of frames the effect handles in one go.
constexpr std::size_t STRETCH = sine_boost::RUN_FRAMES;

using test_values::bits;

// The outputs start at two different values that binary floats hold exactly. Adding therefore has
// something known to add to, and the checks pass the same 0.125 and -0.25 as `present`.
struct PlayedBlock {
  std::vector<float> in_left = std::vector<float>(BLOCK_FRAMES);
  std::vector<float> in_right = std::vector<float>(BLOCK_FRAMES);
  std::vector<float> out_left = std::vector<float>(BLOCK_FRAMES, 0.125F);
  std::vector<float> out_right = std::vector<float>(BLOCK_FRAMES, -0.25F);
};

// What frame `n` stores for input `x` over `present` in `mode`.
float expected(Mode mode, std::int32_t n, float x, bool adding, float present) {
  // Only the two fields that select a mode are set, to the same values the host thread uses. The
  // other fields keep their defaults, which must agree with those of a new effect, since the test
  // leaves those parameters alone.
  reference::Params p{.sin_mode = mode == Mode::SWEPT ? 1.0F : 0.0F, .sin_mix = mode == Mode::PLAIN ? 0.0F : 0.5F};
  // Plain boost has no modulator, so `m` stays zero for it.
  double m = 0.0;
  if (mode == Mode::FIXED) {
    m = reference::fixed_modulator(p, n);
  } else if (mode == Mode::SWEPT) {
    m = reference::swept_modulator(p, n);
  }
  const double value = reference::channel_value(mode, p, m, x);
  // The sum is formed in double and rounded to float once. Rounding the value before adding could
  // change the last bit, and the comparison is by bits.
  return static_cast<float>(adding ? value + double{present} : value);
}

// A thread test, so in the group that runs under ThreadSanitizer.
TEST(ConcurrencyTest, EachFramePlaysTheModeItRead) {
  SineBoostEffect effect(nullptr);
  effect.set_param(sine_boost::SIN_MIX, 0.5F);
  std::atomic<bool> done{false};
  std::atomic<int> switches{0};
  // The lambda holds references to `effect`, `done` and `switches`, so the thread must be joined
  // before they go out of scope. No ASSERT stands between here and the join: its early return
  // would destroy a joinable thread and end the program.
  std::thread host([&] {
    // Plain, fixed, swept, fixed, plain, ...: every switch between two modes.
    constexpr std::array<std::array<float, 2>, 4> steps{{{0.0F, 0.0F}, {0.5F, 0.0F}, {0.5F, 1.0F}, {0.5F, 0.0F}}};
    for (std::size_t k = 0; !done.load(std::memory_order_relaxed); ++k) {
      const auto& step = steps.at(k % steps.size());
      // Neighbouring steps, including the wrap from the last to the first, differ in only one of
      // the two values. The audio thread therefore cannot catch a combination that belongs to no
      // step between the two stores.
      effect.set_param(sine_boost::SIN_MIX, step[0]);
      effect.set_param(sine_boost::SIN_MODE, step[1]);
      switches.fetch_add(1, std::memory_order_relaxed);
    }
  });
  // Waiting for four switches makes sure the host thread is really running before the first block
  // plays.
  while (switches.load(std::memory_order_relaxed) < 4) {
    std::this_thread::yield();
  }

  // Every block is allocated up front and kept, so checking does not slow the playing loop.
  std::vector<PlayedBlock> blocks(BLOCKS_PLAYED);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    PlayedBlock& block = blocks[b];
    for (std::size_t i = 0; i < BLOCK_FRAMES; ++i) {
      // Left falls from 0.8 to about -0.75 and right moves between -0.6 and about 0.55. Adding `b`
      // shifts the pattern from block to block, so neighbouring blocks do not repeat the same
      // input.
      block.in_left[i] = 0.8F - 0.0031F * static_cast<float>((i + b) % 500);
      block.in_right[i] = -0.6F + 0.0023F * static_cast<float>((i * 7 + b) % 500);
    }
    test_audio::process(effect, b % 2 == 1, {block.in_left.data(), block.in_right.data()},
                        {block.out_left.data(), block.out_right.data()}, static_cast<std::int32_t>(BLOCK_FRAMES));
    // Yielding between blocks gives the host thread a chance to switch even on a machine with few
    // cores.
    std::this_thread::yield();
  }
  done.store(true, std::memory_order_relaxed);
  host.join();

  // `n` runs on across blocks without a reset, since the modulators depend on the frame number
  // since the effect was made.
  std::int32_t n = 0;
  int mixed_stretches = 0;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const PlayedBlock& block = blocks[b];
    const bool adding = b % 2 == 1;
    // One flag for each mode seen in the current stretch, indexed by the value of the mode.
    std::array<bool, 3> stretch_modes{};
    for (std::size_t i = 0; i < BLOCK_FRAMES; ++i, ++n) {
      bool matched = false;
      // Both channels must fit the same mode, so a left sample from one mode and a right sample
      // from another do not count as a match. If several modes give the same bits, the frame is
      // credited to the first, with plain boost tried first.
      for (const Mode mode : {Mode::PLAIN, Mode::FIXED, Mode::SWEPT}) {
        if (bits(block.out_left[i]) == bits(expected(mode, n, block.in_left[i], adding, 0.125F)) &&
            bits(block.out_right[i]) == bits(expected(mode, n, block.in_right[i], adding, -0.25F))) {
          matched = true;
          stretch_modes.at(static_cast<std::size_t>(mode)) = true;
          break;
        }
      }
      ASSERT_TRUE(matched) << "block " << b << ", frame " << i;
      if ((i + 1) % STRETCH == 0) {
        // A stretch counts as mixed only if plain boost and at least one sine mode both appear in
        // it. A change between fixed and swept alone does not count.
        mixed_stretches += stretch_modes[0] && (stretch_modes[1] || stretch_modes[2]) ? 1 : 0;
        stretch_modes = {};
      }
    }
  }
  EXPECT_EQ(effect.frame_count(), n);
  // Whether a switch lands inside a stretch is up to the scheduler. A run without one is reported
  // as skipped, not failed; the frame checks above have already held by then.
  if (mixed_stretches == 0) {
    GTEST_SKIP() << "the host thread never switched plain boost on or off within a stretch of frames";
  }
}

// Whatever bounds the host set, the samples and the corrected bounds of
// swept runs are those of a frame-by-frame pass.
TEST(ModeSwitchTest, SweptStretchesFollowAnyBounds) {
  constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
  // The pairs cover equal, ordered and crossed bounds, both zeros, a NaN on either side and values
  // far beyond the usual range.
  constexpr std::array<std::array<float, 2>, 8> bounds{{{0.0F, 0.0F},
                                                        {-0.0F, 0.0F},
                                                        {0.25F, 0.75F},
                                                        {0.75F, 0.25F},
                                                        {0.5F, 0.5F},
                                                        {NOT_A_NUMBER, 0.5F},
                                                        {0.5F, NOT_A_NUMBER},
                                                        {1e30F, 1e30F}}};
  constexpr std::int32_t FRAMES = 300;  // two whole stretches and a part
  for (const auto& [low, high] : bounds) {
    SineBoostEffect effect(nullptr);
    reference::Model model;
    const test_values::ParamValues values = test_values::in_index_order(
        {.sin_min = low, .sin_max = high, .sin_mode = 1.0F, .sin_freq = 0.1F, .sin_mix = 0.5F, .boost = 0.0625F});
    // The effect and the reference model get the same values in the same order, so any later
    // difference comes from processing.
    for (std::int32_t i = 0; i < sine_boost::PARAM_COUNT; ++i) {
      effect.set_param(i, values.at(static_cast<std::size_t>(i)));
      model.set(i, values.at(static_cast<std::size_t>(i)));
    }
    // The second pass goes on from the bounds and frame number the first one left, so an error in
    // the state carried over shows up there.
    for (int pass = 0; pass < 2; ++pass) {
      PlayedBlock actual;
      for (std::size_t i = 0; i < BLOCK_FRAMES; ++i) {
        actual.in_left[i] = 0.5F + 0.001F * static_cast<float>(i);
        actual.in_right[i] = -0.3F;
      }
      // The copy is made before processing, so both sides start from the same inputs and output
      // fill.
      PlayedBlock expected = actual;
      std::array<float*, 2> inputs{actual.in_left.data(), actual.in_right.data()};
      std::array<float*, 2> outputs{actual.out_left.data(), actual.out_right.data()};
      effect.process_replace(inputs.data(), outputs.data(), FRAMES);
      model.process(false, expected.in_left.data(), expected.in_right.data(), expected.out_left.data(),
                    expected.out_right.data(), FRAMES);
      for (std::size_t i = 0; i < static_cast<std::size_t>(FRAMES); ++i) {
        ASSERT_EQ(bits(actual.out_left[i]), bits(expected.out_left[i])) << low << ", " << high << ": frame " << i;
        ASSERT_EQ(bits(actual.out_right[i]), bits(expected.out_right[i])) << low << ", " << high << ": frame " << i;
      }
      // Bounds are compared by bits, because a NaN bound would differ from itself and the two
      // zeros would look equal.
      EXPECT_EQ(bits(effect.get_param(sine_boost::SIN_MIN)), bits(model.live.sin_min)) << low << ", " << high;
      EXPECT_EQ(bits(effect.get_param(sine_boost::SIN_MAX)), bits(model.live.sin_max)) << low << ", " << high;
    }
  }
}

}  // namespace
