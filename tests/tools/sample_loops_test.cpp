// The render's sample loops, in every layout they have a loop of their own
// for and in general ones: each sample where it belongs, bit for bit, and
// the samples that are not finite or beyond full scale counted and written
// as the encoding needs.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tools/render/sample_loops.h"

namespace {

using sbhost::SampleCounts;

// Not a multiple of the loops' vector width: both parts of each run.
constexpr std::size_t LOOP_FRAMES = 21;
constexpr float UNWRITTEN = -7.0F;

std::uint32_t sample_bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// Distinct ordinary samples, inside full scale.
float ordinary(std::size_t i) { return 0.9F * std::sin(0.37F * static_cast<float>(i + 1)); }

struct InputLayout {
  const char* name;
  std::size_t file_channels;
  std::vector<int> source;  // per plug-in input; -1: silence
};

void PrintTo(const InputLayout& layout, std::ostream* os) { *os << layout.name; }

class DeinterleaveTest : public ::testing::TestWithParam<InputLayout> {};

TEST_P(DeinterleaveTest, EachInputGetsItsChannelOrSilence) {
  const InputLayout& layout = GetParam();
  std::vector<float> file(LOOP_FRAMES * layout.file_channels);
  for (std::size_t i = 0; i < file.size(); ++i) {
    file[i] = ordinary(i);
  }
  // One frame more than asked for, which must stay as it was.
  std::vector<std::vector<float>> inputs(layout.source.size(), std::vector<float>(LOOP_FRAMES + 1, UNWRITTEN));
  std::vector<float*> pointers;
  pointers.reserve(inputs.size());
  for (auto& input : inputs) {
    pointers.push_back(input.data());
  }
  sbhost::deinterleave(file.data(), layout.file_channels, layout.source, pointers.data(), LOOP_FRAMES);
  for (std::size_t input = 0; input < inputs.size(); ++input) {
    for (std::size_t i = 0; i < LOOP_FRAMES; ++i) {
      const int channel = layout.source[input];
      const float expected = channel < 0 ? 0.0F : file[i * layout.file_channels + static_cast<std::size_t>(channel)];
      ASSERT_EQ(sample_bits(inputs[input][i]), sample_bits(expected)) << "input " << input << ", frame " << i;
    }
    EXPECT_EQ(inputs[input][LOOP_FRAMES], UNWRITTEN) << "input " << input;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DeinterleaveTest,
                         ::testing::Values(InputLayout{"Stereo", 2, {0, 1}}, InputLayout{"MonoIntoTwo", 1, {0, 0}},
                                           InputLayout{"MonoIntoFour", 1, {0, 0, 0, 0}},
                                           InputLayout{"MonoIntoOne", 1, {0}}, InputLayout{"StereoIntoOne", 2, {0}},
                                           InputLayout{"StereoSwapped", 2, {1, 0}},
                                           InputLayout{"StereoIntoFourWithSilence", 2, {0, 1, -1, -1}},
                                           InputLayout{"ThreeChannelsReordered", 3, {2, 0, 1}}),
                         [](const ::testing::TestParamInfo<InputLayout>& info) {
                           return std::string(info.param.name);
                         });

struct OutputLayout {
  std::size_t channels;
  bool clips;
};

void PrintTo(const OutputLayout& layout, std::ostream* os) {
  *os << layout.channels << " channels" << (layout.clips ? ", clipping" : "");
}

class InterleaveTest : public ::testing::TestWithParam<OutputLayout> {};

// Every kind of sample in every channel, inside the part written and
// outside it (before `first`, where nothing may be counted).
TEST_P(InterleaveTest, CountsAndWritesWhatTheEncodingNeeds) {
  const auto [channels, clips] = GetParam();
  constexpr std::size_t FIRST = 3;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Not finite: 3 of them; beyond full scale: 3; full scale itself and the
  // rest are not counted.
  const std::vector<float> specials{nan,   inf,
                                    -inf,  1.5F,
                                    -2.0F, std::nextafter(1.0F, 2.0F),
                                    1.0F,  -1.0F,
                                    -0.0F, std::numeric_limits<float>::denorm_min()};
  std::vector<std::vector<float>> outputs(channels, std::vector<float>(FIRST + LOOP_FRAMES));
  std::vector<const float*> pointers;
  for (std::size_t c = 0; c < channels; ++c) {
    for (std::size_t i = 0; i < outputs[c].size(); ++i) {
      outputs[c][i] = ordinary(i * channels + c);
    }
    outputs[c][0] = nan;
    outputs[c][1] = 3.0F;
    // Each channel's specials at other frames, some in the vector part,
    // some in the rest.
    for (std::size_t k = 0; k < specials.size(); ++k) {
      outputs[c][FIRST + (k * 2 + c) % LOOP_FRAMES] = specials[k];
    }
    pointers.push_back(outputs[c].data());
  }
  std::vector<float> interleaved(LOOP_FRAMES * channels + 1, UNWRITTEN);
  const SampleCounts counts =
      sbhost::interleave(pointers.data(), channels, FIRST, LOOP_FRAMES, clips, interleaved.data());
  EXPECT_EQ(counts.non_finite, static_cast<std::int64_t>(3 * channels));
  EXPECT_EQ(counts.clipped, clips ? static_cast<std::int64_t>(3 * channels) : 0);
  for (std::size_t i = 0; i < LOOP_FRAMES; ++i) {
    for (std::size_t c = 0; c < channels; ++c) {
      const float sample = outputs[c][FIRST + i];
      const float expected = clips && !std::isfinite(sample) ? 0.0F : sample;
      ASSERT_EQ(sample_bits(interleaved[i * channels + c]), sample_bits(expected))
          << "frame " << i << ", channel " << c;
    }
  }
  EXPECT_EQ(interleaved.back(), UNWRITTEN);
}

INSTANTIATE_TEST_SUITE_P(Layouts, InterleaveTest,
                         ::testing::Values(OutputLayout{2, false}, OutputLayout{2, true}, OutputLayout{1, false},
                                           OutputLayout{1, true}, OutputLayout{3, true}, OutputLayout{6, false}),
                         [](const ::testing::TestParamInfo<OutputLayout>& info) {
                           return std::to_string(info.param.channels) +
                                  (info.param.clips ? "ChannelsClipping" : "Channels");
                         });

}  // namespace
