// A host thread setting parameters while the audio thread processes: every
// frame must see each live value either before or after a change, never a
// torn or stale-forever one, and the last values set must be in force after.
// Meant to run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "reference_processing.h"
#include "sine_boost/dsp/processing.h"
#include "sine_boost/vst2/sine_boost_effect.h"
#include "stereo_process.h"
#include "test_values.h"

namespace {

using sine_boost::SineBoostEffect;
using test_values::bits;
using test_values::set_all;

constexpr std::int32_t BLOCK = 256;
constexpr int BLOCKS = 400;

// Block sizes vary so that changes land at different places in a block.
std::int32_t block_size(int b) { return 8 + (b * 37) % 200; }

struct Buffers {
  std::vector<float> in_left, in_right, out_left, out_right;

  explicit Buffers(std::size_t frames) : in_left(frames), in_right(frames), out_left(frames), out_right(frames) {}

  [[nodiscard]] std::size_t size() const { return in_left.size(); }
  void run(SineBoostEffect& effect, bool adding) {
    test_audio::process(effect, adding, {in_left.data(), in_right.data()}, {out_left.data(), out_right.data()},
                        static_cast<std::int32_t>(size()));
  }
};

// Lets the audio thread see the state of the moment for a while: a writer
// that changes values back to back would, on common hardware, show the reader
// the same state nearly every time.
void pause() {
  std::atomic<int> spin{0};
  while (spin.fetch_add(1, std::memory_order_relaxed) < 300) {
  }
}

// Runs `writer` on a second thread until `blocks` blocks have been processed
// here, alternating the two operations; returns every block's buffers.
// Between blocks the audio thread yields, so that the writer gets to run
// even where the two threads share one processor.
template <typename Writer>
std::vector<Buffers> process_while_writing(SineBoostEffect& effect, Writer writer, int blocks) {
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::thread host([&] {
    bool first = true;
    while (first || !done.load(std::memory_order_acquire)) {
      writer(effect);
      if (first) {
        started.store(true, std::memory_order_release);
        first = false;
      }
    }
  });
  while (!started.load(std::memory_order_acquire)) {
    std::this_thread::yield();
  }
  std::vector<Buffers> result;
  for (int b = 0; b < blocks; ++b) {
    Buffers& block = result.emplace_back(static_cast<std::size_t>(block_size(b)));
    for (std::size_t i = 0; i < block.size(); ++i) {
      const auto t = static_cast<float>(i) + static_cast<float>(b) * 0.37F;
      block.in_left[i] = std::sin(t * 0.01F) * 0.9F + 0.05F;
      block.in_right[i] = std::cos(t * 0.023F) * -0.7F - 0.03F;
      block.out_left[i] = 0.125F;
      block.out_right[i] = -0.25F;
    }
    block.run(effect, b % 2 == 1);
    std::this_thread::yield();
  }
  done.store(true, std::memory_order_release);
  host.join();
  return result;
}

// Processes one more block and checks it against the reference in state `p`.
void expect_in_force(SineBoostEffect& effect, const reference::Params& p) {
  Buffers actual(BLOCK);
  for (std::size_t i = 0; i < actual.size(); ++i) {
    actual.in_left[i] = 0.5F - 0.003F * static_cast<float>(i);
    actual.in_right[i] = -0.4F + 0.002F * static_cast<float>(i);
  }
  Buffers expected = actual;
  reference::Model model;
  model.live = p;
  model.counter = effect.frame_count();
  actual.run(effect, false);
  model.process(false, expected.in_left.data(), expected.in_right.data(), expected.out_left.data(),
                expected.out_right.data(), BLOCK);
  for (std::size_t i = 0; i < actual.size(); ++i) {
    ASSERT_EQ(bits(actual.out_left[i]), bits(expected.out_left[i])) << i;
    ASSERT_EQ(bits(actual.out_right[i]), bits(expected.out_right[i])) << i;
  }
}

// The host flips four values between two settings: the carrier frequency,
// the mode (fixed or swept), the mix (modulated or plain boost) and the
// boost. Each frame sees one of sixteen combinations, and both channels of a
// frame the same one, however the changes fall within a block.
TEST(ConcurrencyTest, EveryFrameSeesEachValueBeforeOrAfterAChange) {
  const reference::Params a{.sin_mode = 0.0F, .sin_freq = 0.3F, .sin_mix = 0.5F, .boost = 0.0625F};
  const reference::Params b{.sin_mode = 1.0F, .sin_freq = 0.7F, .sin_mix = 0.0F, .boost = 0.5F};
  SineBoostEffect effect(nullptr);
  set_all(effect, a);
  const auto flip = [&](SineBoostEffect& e) {
    for (const reference::Params* p : {&a, &b}) {
      e.set_param(sine_boost::SIN_FREQ, p->sin_freq);
      pause();
      e.set_param(sine_boost::SIN_MODE, p->sin_mode);
      pause();
      e.set_param(sine_boost::SIN_MIX, p->sin_mix);
      pause();
      e.set_param(sine_boost::BOOST, p->boost);
      pause();
    }
  };
  const std::vector<Buffers> blocks = process_while_writing(effect, flip, BLOCKS);

  std::int32_t n = 0;
  for (std::size_t blk = 0; blk < blocks.size(); ++blk) {
    const bool adding = blk % 2 == 1;
    const Buffers& block = blocks[blk];
    for (std::size_t i = 0; i < block.size(); ++i, ++n) {
      bool matched = false;
      for (unsigned combo = 0; combo < 16 && !matched; ++combo) {
        reference::Params p = a;
        p.sin_freq = (combo & 1U) != 0 ? b.sin_freq : a.sin_freq;
        p.sin_mode = (combo & 2U) != 0 ? b.sin_mode : a.sin_mode;
        p.sin_mix = (combo & 4U) != 0 ? b.sin_mix : a.sin_mix;
        p.boost = (combo & 8U) != 0 ? b.boost : a.boost;
        const reference::Mode mode = reference::mode_of(p);
        const double m = reference::frame_modulator(p, n);
        const double left = reference::channel_value(mode, p, m, block.in_left[i]);
        const double right = reference::channel_value(mode, p, m, block.in_right[i]);
        const auto want_left = static_cast<float>(adding ? left + 0.125 : left);
        const auto want_right = static_cast<float>(adding ? right - 0.25 : right);
        if (bits(block.out_left[i]) == bits(want_left) && bits(block.out_right[i]) == bits(want_right)) {
          matched = true;
        }
      }
      ASSERT_TRUE(matched) << "block " << blk << ", frame " << i << ": " << block.out_left[i] << ", "
                           << block.out_right[i];
    }
  }
  EXPECT_EQ(effect.frame_count(), n);
  // The writer's last full pass ended with `b`.
  expect_in_force(effect, b);
}

// Swept modulation with the host moving the bounds across each other while
// the audio thread corrects them: outputs stay finite and within the level
// the settings allow, the correction settles on the last values set, and the
// program keeps what the host set.
TEST(ConcurrencyTest, BoundCorrectionRacesWithTheHostSafely) {
  SineBoostEffect effect(nullptr);
  set_all(effect, {.sin_mode = 1.0F, .sin_freq = 0.8F, .sin_mix = 0.5F, .boost = 0.0625F});
  const auto cross = [](SineBoostEffect& e) {
    e.set_param(sine_boost::SIN_MIN, 0.3F);
    pause();
    e.set_param(sine_boost::SIN_MAX, 0.6F);
    pause();
    e.set_param(sine_boost::SIN_MIN, 0.8F);
    pause();
    e.set_param(sine_boost::SIN_MAX, 0.2F);
    pause();
  };
  const std::vector<Buffers> blocks = process_while_writing(effect, cross, BLOCKS);
  for (std::size_t blk = 0; blk < blocks.size(); ++blk) {
    const float present = blk % 2 == 1 ? 0.125F : 0.0F;
    for (std::size_t i = 0; i < blocks[blk].size(); ++i) {
      // |boost × 16 × x| + |mix × x| at most 1.5 × |x|, plus what was there.
      const float x = blocks[blk].in_left[i];
      const float y = blocks[blk].out_left[i];
      ASSERT_TRUE(std::isfinite(y)) << blk << ", " << i;
      ASSERT_LE(std::fabs(y - present), 1.5F * std::fabs(x) + 1e-6F) << blk << ", " << i;
    }
  }
  std::int32_t total = 0;
  for (int b = 0; b < BLOCKS; ++b) {
    total += block_size(b);
  }
  EXPECT_EQ(effect.frame_count(), total);

  // The writer ended on crossed bounds: the next swept frame separates them.
  reference::Params last{.sin_min = 0.8F, .sin_max = 0.2F, .sin_mode = 1.0F, .sin_freq = 0.8F, .sin_mix = 0.5F};
  expect_in_force(effect, last);
  reference::correct_bounds(last);
  EXPECT_EQ(bits(effect.get_param(sine_boost::SIN_MIN)), bits(last.sin_min));
  EXPECT_EQ(bits(effect.get_param(sine_boost::SIN_MAX)), bits(0.2F));
  const sine_boost::EffectProgram* stored = effect.program(0);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(bits(stored->values[sine_boost::SIN_MIN]), bits(0.8F));
  EXPECT_EQ(bits(stored->values[sine_boost::SIN_MAX]), bits(0.2F));
}

// The host switches the modulation off once while a long block is
// processed: the block shows modulated frames, then plain ones from some
// frame on. Where the change lands depends on the scheduler, so this is a
// smoke test for ThreadSanitizer; the scripted engine test pins a change
// to any chosen frame.
TEST(ConcurrencyTest, AChangeTakesEffectAtTheNextFrame) {
  constexpr std::size_t FRAMES = std::size_t{1} << 19U;
  constexpr int ATTEMPTS = 20;
  const reference::Params modulated{.sin_freq = 0.3F, .sin_mix = 0.5F, .boost = 0.0625F};
  reference::Params plain = modulated;
  plain.sin_mix = 0.0F;
  SineBoostEffect effect(nullptr);
  Buffers block(FRAMES);
  for (std::size_t i = 0; i < FRAMES; ++i) {
    block.in_left[i] = 0.25F + 0.5F * std::sin(0.001F * static_cast<float>(i));
    block.in_right[i] = -0.5F + 0.25F * std::cos(0.003F * static_cast<float>(i));
  }
  bool inside = false;
  for (int attempt = 0; attempt < ATTEMPTS && !inside; ++attempt) {
    set_all(effect, modulated);
    const std::int32_t n = effect.frame_count();
    std::atomic<bool> go{false};
    std::thread host([&] {
      while (!go.load(std::memory_order_acquire)) {
      }
      for (int i = 0; i < (attempt % 10) * 10; ++i) {
        pause();
      }
      effect.set_param(sine_boost::SIN_MIX, 0.0F);
    });
    go.store(true, std::memory_order_release);
    block.run(effect, false);
    host.join();

    const auto matches = [&](const reference::Params& p, std::size_t i) {
      const double m = reference::fixed_modulator(p, static_cast<std::int32_t>(n + static_cast<std::int32_t>(i)));
      const reference::Mode mode = reference::mode_of(p);
      return bits(block.out_left[i]) ==
                 bits(static_cast<float>(reference::channel_value(mode, p, m, block.in_left[i]))) &&
             bits(block.out_right[i]) ==
                 bits(static_cast<float>(reference::channel_value(mode, p, m, block.in_right[i])));
    };
    std::size_t first_plain = FRAMES;
    for (std::size_t i = 0; i < FRAMES; ++i) {
      if (first_plain == FRAMES && !matches(modulated, i)) {
        first_plain = i;
      }
      if (i >= first_plain) {
        ASSERT_TRUE(matches(plain, i)) << "attempt " << attempt << ", frame " << i;
      }
    }
    inside = first_plain > 0 && first_plain < FRAMES;
  }
}

// The three threads a host may run at once: one automates parameters, one
// selects programs (and reads their names and the texts), one processes.
// ThreadSanitizer watches for races; the test checks that every value that
// ends up live or stored is one that a thread wrote, and that the outputs
// stay within the level the values allow.
TEST(ConcurrencyTest, AutomationProgramChangesAndProcessingTogether) {
  constexpr std::int32_t PROGRAMS = 4;
  constexpr std::array<float, 3> AUTOMATED{0.2F, 0.6F, 0.9F};
  const auto program_value = [](std::int32_t program, std::size_t index) {
    return 0.05F + 0.1F * static_cast<float>(program) + 0.01F * static_cast<float>(index);
  };
  SineBoostEffect effect(nullptr);
  for (std::int32_t p = PROGRAMS - 1; p >= 0; --p) {
    effect.select_program(p);
    for (std::size_t i = 0; i < sine_boost::PARAMS.size(); ++i) {
      effect.set_param(static_cast<std::int32_t>(i), program_value(p, i));
    }
  }
  std::atomic<bool> done{false};
  std::atomic<int> selections{0};
  std::atomic<int> automations{0};
  std::thread automation([&] {
    for (std::size_t k = 0; !done.load(std::memory_order_relaxed); ++k) {
      const auto index = static_cast<std::int32_t>(k % sine_boost::PARAMS.size());
      effect.set_param(index, AUTOMATED.at(k % AUTOMATED.size()));
      static_cast<void>(effect.get_param(index));
      automations.fetch_add(1, std::memory_order_relaxed);
    }
  });
  std::thread programs([&] {
    std::array<char, 64> text{};
    for (std::int32_t k = 0; !done.load(std::memory_order_relaxed); ++k) {
      effect.select_program(k % PROGRAMS);
      effect.program_name(text.data());
      effect.param_text(k % 6, text.data());
      selections.fetch_add(1, std::memory_order_relaxed);
    }
  });
  while (selections.load(std::memory_order_relaxed) < 8 || automations.load(std::memory_order_relaxed) < 8) {
    std::this_thread::yield();
  }
  std::int32_t total = 0;
  for (int b = 0; b < BLOCKS; ++b) {
    Buffers block(static_cast<std::size_t>(block_size(b)));
    for (std::size_t i = 0; i < block.size(); ++i) {
      block.in_left[i] = 0.5F * std::sin(0.01F * static_cast<float>(i + static_cast<std::size_t>(total)));
      block.in_right[i] = -0.25F;
    }
    block.run(effect, false);
    for (std::size_t i = 0; i < block.size(); ++i) {
      // At most 16 x 0.9 dry plus 0.9 modulated, times the input.
      ASSERT_LE(std::fabs(block.out_left[i]), 15.3F * std::fabs(block.in_left[i]) + 1e-6F) << b << ", " << i;
    }
    total += static_cast<std::int32_t>(block.size());
    std::this_thread::yield();
  }
  done.store(true, std::memory_order_relaxed);
  automation.join();
  programs.join();

  EXPECT_EQ(effect.frame_count(), total);
  const std::int32_t current = effect.current_program();
  ASSERT_GE(current, 0);
  ASSERT_LT(current, PROGRAMS);
  // The values a thread wrote for one parameter.
  const auto written = [&](std::size_t index) {
    std::vector<float> values(AUTOMATED.begin(), AUTOMATED.end());
    for (std::int32_t p = 0; p < PROGRAMS; ++p) {
      values.push_back(program_value(p, index));
    }
    return values;
  };
  const auto one_of = [](const std::vector<float>& values, float value) {
    return std::any_of(values.begin(), values.end(), [&](float v) { return bits(v) == bits(value); });
  };
  // Or, for a live bound, what the swept correction makes of the other one.
  std::vector<float> corrected;
  for (const float high : written(sine_boost::SIN_MAX)) {
    corrected.push_back(static_cast<float>(double{high} - double{sine_boost::BOUND_GAP}));
  }
  for (const float low : written(sine_boost::SIN_MIN)) {
    corrected.push_back(static_cast<float>(double{low} + double{sine_boost::BOUND_GAP}));
  }
  for (std::size_t i = 0; i < sine_boost::PARAMS.size(); ++i) {
    const float live = effect.get_param(static_cast<std::int32_t>(i));
    EXPECT_TRUE(one_of(written(i), live) || (i <= sine_boost::SIN_MAX && one_of(corrected, live)))
        << "live value " << i << ": " << live;
    for (std::int32_t p = 0; p < PROGRAMS; ++p) {
      EXPECT_TRUE(one_of(written(i), effect.program(p)->values.at(i))) << "program " << p << ", value " << i;
    }
  }
}

}  // namespace
