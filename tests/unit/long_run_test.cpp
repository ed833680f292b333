// A long life: a few million frames with random parameter changes, cut into
// random blocks, must sound exactly as the same frames processed one frame
// per block. Where the host cuts the audio must not matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "random_values.h"
#include "sine_boost/dsp/params.h"
#include "sine_boost/vst2/sine_boost_effect.h"
#include "stereo_process.h"
#include "test_values.h"

namespace {

using sine_boost::SineBoostEffect;

// The loop stops at the first block that reaches this total, so a run ends somewhere between
// 3,000,000 and 3,004,095 frames. That stays far inside the 32-bit range the closing frame count
// comparison casts to.
constexpr std::int64_t TOTAL_FRAMES = 3'000'000;
constexpr std::int32_t LONGEST_BLOCK = 4096;

// One draw in twenty gives a count from -4 to 0, one in twenty the longest block exactly, and the
// other eighteen any length from 1 to 4096. Empty and negative counts thus turn up many times in a
// run.
std::int32_t random_block(std::mt19937& rng) {
  switch (std::uniform_int_distribution<int>(0, 19)(rng)) {
    case 0:
      return std::uniform_int_distribution<std::int32_t>(-4, 0)(rng);
    case 1:
      return LONGEST_BLOCK;
    default:
      return std::uniform_int_distribution<std::int32_t>(1, LONGEST_BLOCK)(rng);
  }
}

// Two channels in and two out; in place, the outputs are the inputs.
struct Channels {
  // The four vectors share one length. In place, the last two are not handed to the effect and
  // keep their random fill.
  std::array<std::vector<float>, 4> data;  // left in, right in, left out, right out
  bool in_place = false;

  // `offset` moves all four pointers alike, which lets a caller walk one frame at a time. `frames`
  // is passed on as it is, zero and negative included.
  void process(SineBoostEffect& effect, bool adding, std::size_t offset, std::int32_t frames) {
    std::array<float*, 2> inputs{data[0].data() + offset, data[1].data() + offset};
    std::array<float*, 2> outputs{data[2].data() + offset, data[3].data() + offset};
    if (in_place) {
      outputs = inputs;
    }
    test_audio::process(effect, adding, inputs, outputs, frames);
  }
  // Comparing bytes tells 0.0 from -0.0 and lets equal NaN patterns match. The inputs are compared
  // too, so a stray write to them fails the test. `other` must hold vectors of the same lengths,
  // as a copy does.
  [[nodiscard]] bool same_bits(const Channels& other) const {
    for (std::size_t c = 0; c < data.size(); ++c) {
      const std::vector<float>& mine = data.at(c);
      // An empty vector may return a null `data()`, which `memcmp` must not be given even for zero
      // bytes.
      if (!mine.empty() && std::memcmp(mine.data(), other.data.at(c).data(), mine.size() * sizeof(float)) != 0) {
        return false;
      }
    }
    return true;
  }
};

// Both effects receive the same parameters and samples. One plays a block in a single call, the
// other frame by frame, and samples, frame counts and parameters are compared after each block.
TEST(LongRunTest, RandomBlocksSoundAsOneFramePerBlock) {
  std::mt19937 rng(20240601U);  // NOLINT(cert-msc51-cpp): the same run every time
  std::uniform_real_distribution<float> sample(-1.5F, 1.5F);
  SineBoostEffect blocks(nullptr);
  SineBoostEffect frames(nullptr);
  std::int64_t processed = 0;
  int modulated_blocks = 0;
  for (int block = 0; processed < TOTAL_FRAMES; ++block) {
    const int changes = std::uniform_int_distribution<int>(0, 3)(rng);
    for (int c = 0; c < changes; ++c) {
      const std::int32_t index = std::uniform_int_distribution<std::int32_t>(0, 5)(rng);
      const float value = test_audio::random_value(rng);
      blocks.set_param(index, value);
      frames.set_param(index, value);
    }
    // Keep the modulated modes common: they are where the sines run.
    if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
      const float mix = std::uniform_real_distribution<float>(0.1F, 1.0F)(rng);
      blocks.set_param(sine_boost::SIN_MIX, mix);
      frames.set_param(sine_boost::SIN_MIX, mix);
    }
    const float mix = blocks.get_param(sine_boost::SIN_MIX);
    // The conditional covers the whole `&&` expression. A NaN mix compares unequal to zero, so it
    // has to be ruled out separately.
    modulated_blocks += mix != 0.0F && !std::isnan(mix) ? 1 : 0;

    const std::int32_t count = random_block(rng);
    // Clamping comes before the cast: a count of -4 would otherwise become a huge unsigned size.
    const auto size = static_cast<std::size_t>(std::max(count, 0));
    const bool adding = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
    Channels in_blocks;
    in_blocks.in_place = std::uniform_int_distribution<int>(0, 3)(rng) == 0;
    for (auto& channel : in_blocks.data) {
      channel.resize(size);
      std::generate(channel.begin(), channel.end(), [&] { return sample(rng); });
    }
    // The copy has to be taken before any processing, because adding reads the old outputs and
    // in-place work overwrites the inputs.
    Channels one_by_one = in_blocks;

    in_blocks.process(blocks, adding, 0, count);
    // The loop below makes no call when there are no frames, so the empty or negative count is
    // passed on here and both effects see it.
    if (count <= 0) {
      one_by_one.process(frames, adding, 0, count);
    }
    for (std::size_t i = 0; i < size; ++i) {
      one_by_one.process(frames, adding, i, 1);
    }
    processed += static_cast<std::int64_t>(size);

    ASSERT_TRUE(in_blocks.same_bits(one_by_one))
        << "block " << block << ": " << count << " frames, " << (adding ? "adding" : "replacing")
        << (in_blocks.in_place ? ", in place" : "");
    ASSERT_EQ(blocks.frame_count(), frames.frame_count()) << "block " << block;
    // Parameters are compared as well because swept processing can move the bounds. Comparing bits
    // keeps a NaN from failing against itself.
    for (std::int32_t index = 0; index < sine_boost::PARAM_COUNT; ++index) {
      ASSERT_EQ(test_values::bits(blocks.get_param(index)), test_values::bits(frames.get_param(index)))
          << "block " << block << ", parameter " << index;
    }
  }
  EXPECT_EQ(blocks.frame_count(), static_cast<std::int32_t>(processed));
  // Without this floor the test could pass while hardly exercising the sines.
  EXPECT_GT(modulated_blocks, 100) << "the run hardly left plain boost";
}

}  // namespace
