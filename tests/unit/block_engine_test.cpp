// The block engine against the plain frame-by-frame reference, with values
// that change at chosen frames: a scripted value source stands where the
// effect's atomics stand, so every change lands exactly where the case says,
// with no thread involved. Every sample, the corrected bounds and the count
// are compared bit for bit, over block lengths around the vector width and
// the run length, both operations and the buffer layouts hosts use.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "reference_processing.h"
#include "sine_boost/dsp/block_engine.h"
#include "sine_boost/dsp/live_source.h"
#include "test_values.h"

namespace {

using sine_boost::ParamIndex;
using test_values::bits;

using test_values::NaN;
constexpr std::int32_t FIRST_COUNT = 1000;  // past frame 0, whose modulator is 0
constexpr std::array<std::size_t, 9> LENGTHS{1, 15, 16, 17, 127, 128, 129, 1000, 4096};

// Where in a block a change lands: a frame, or a place relative to its length.
constexpr std::int64_t MIDDLE = -1;  // length / 2
constexpr std::int64_t LAST = -2;    // length - 1

struct Change {
  std::int64_t at;
  ParamIndex index;
  float value;
};

std::size_t frame_of(std::int64_t at, std::size_t length) {
  if (at == MIDDLE) {
    return length / 2;
  }
  if (at == LAST) {
    return length - 1;
  }
  return static_cast<std::size_t>(at);
}

// The values as the script has them at each frame; the engine's write-backs
// land in them as they would in the live values.
class ScriptedSource {
 public:
  ScriptedSource(const reference::Params& start, std::vector<Change> changes, std::size_t length)
      : values_(test_values::in_index_order(start)), changes_(std::move(changes)), length_(length) {}

  float read(std::size_t frame, ParamIndex index) {
    in_order_ = in_order_ && frame >= last_frame_ && frame < length_;
    last_frame_ = frame;
    for (; next_ < changes_.size() && frame_of(changes_[next_].at, length_) <= frame; ++next_) {
      values_.at(changes_[next_].index) = changes_[next_].value;
    }
    return values_.at(index);
  }

  void write_back(ParamIndex index, float read, float corrected) {
    if (bits(values_.at(index)) == bits(read)) {
      values_.at(index) = corrected;
    }
  }

  [[nodiscard]] const test_values::ParamValues& values() const { return values_; }
  // Frames were read in order and within the block.
  [[nodiscard]] bool in_order() const { return in_order_; }

 private:
  test_values::ParamValues values_;
  std::vector<Change> changes_;  // in the order of their frames
  std::size_t length_;
  std::size_t next_ = 0;
  std::size_t last_frame_ = 0;
  bool in_order_ = true;
};

// The buffers of one block, all four channels cut from one array, so that
// a layout can make them overlap as a host might.
enum class CutLayout { SEPARATE, IN_PLACE, LEFT_OUT_IS_RIGHT_IN, OVERLAP_INSIDE, OUTPUTS_OVERLAP };
constexpr std::array<CutLayout, 5> LAYOUTS{CutLayout::SEPARATE, CutLayout::IN_PLACE, CutLayout::LEFT_OUT_IS_RIGHT_IN,
                                           CutLayout::OVERLAP_INSIDE, CutLayout::OUTPUTS_OVERLAP};

const char* name_of(CutLayout layout) {
  switch (layout) {
    case CutLayout::SEPARATE:
      return "separate";
    case CutLayout::IN_PLACE:
      return "in place";
    case CutLayout::LEFT_OUT_IS_RIGHT_IN:
      return "left out is right in";
    case CutLayout::OUTPUTS_OVERLAP:
      return "outputs overlap";
    default:
      return "overlap inside";
  }
}

struct CutBlock {
  std::vector<float> storage;
  std::array<std::size_t, 4> offset{};  // in left, in right, out left, out right

  CutBlock(CutLayout layout, std::size_t length) : storage(4 * length + 8) {
    const std::size_t overlap = length / 3;  // where one channel starts inside another
    switch (layout) {
      case CutLayout::SEPARATE:
        offset = {0, length, 2 * length, 3 * length};
        break;
      case CutLayout::IN_PLACE:
        offset = {0, length, 0, length};
        break;
      case CutLayout::LEFT_OUT_IS_RIGHT_IN:
        offset = {0, length, length, 2 * length};
        break;
      case CutLayout::OVERLAP_INSIDE:
        offset = {0, 2 * length, overlap, 3 * length};
        break;
      case CutLayout::OUTPUTS_OVERLAP:
        // The inputs apart from everything; the right output starts inside
        // the left one (the same buffer for a single frame).
        offset = {0, length, 2 * length, 2 * length + overlap};
        break;
    }
    std::uint32_t state = 2463534242U;
    for (float& sample : storage) {
      state ^= state << 13U;
      state ^= state >> 17U;
      state ^= state << 5U;
      sample = static_cast<float>(state >> 8U) / 8388608.0F - 1.0F;
    }
  }

  float* channel(std::size_t i) { return storage.data() + offset.at(i); }
  sine_boost::Channels channels() { return {channel(0), channel(1), channel(2), channel(3)}; }
};

struct Case {
  const char* name;
  reference::Params start;
  std::vector<Change> changes;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

using enum sine_boost::ParamIndex;

constexpr reference::Params PLAIN{};
constexpr reference::Params FIXED{.sin_freq = 0.3F, .sin_mix = 0.5F};
constexpr reference::Params SWEPT{.sin_mode = 1.0F, .sin_freq = 0.7F, .sin_mix = 0.5F};

const std::vector<Case>& cases() {
  static const std::vector<Case> table{
      {"plain_steady", PLAIN, {}},
      {"fixed_steady", FIXED, {}},
      {"swept_steady", SWEPT, {}},
      {"plain_to_fixed_at_first", PLAIN, {{0, SIN_MIX, 0.5F}}},
      {"plain_to_fixed_in_the_middle", PLAIN, {{MIDDLE, SIN_MIX, 0.5F}}},
      {"plain_to_swept_at_last", PLAIN, {{LAST, SIN_MIX, 0.5F}, {LAST, SIN_MODE, 1.0F}}},
      {"fixed_to_plain_in_the_middle", FIXED, {{MIDDLE, SIN_MIX, 0.0F}}},
      {"fixed_to_swept_at_a_run_boundary", FIXED, {{128, SIN_MODE, 0.75F}}},
      {"fixed_to_swept_at_a_run_end", FIXED, {{127, SIN_MODE, 0.75F}}},
      {"swept_to_fixed_in_the_middle", SWEPT, {{MIDDLE, SIN_MODE, 0.5F}}},
      {"swept_to_plain_at_last", SWEPT, {{LAST, SIN_MIX, -0.0F}}},
      {"mode_flips_every_frame",
       FIXED,
       {{5, SIN_MODE, 1.0F},
        {6, SIN_MODE, 0.0F},
        {7, SIN_MODE, 1.0F},
        {8, SIN_MIX, 0.0F},
        {9, SIN_MIX, 0.25F},
        {10, SIN_MODE, 0.0F}}},
      {"boost_in_plain", PLAIN, {{MIDDLE, BOOST, 0.5F}, {LAST, BOOST, 0.125F}}},
      {"boost_in_fixed", FIXED, {{1, BOOST, 1.0F}, {MIDDLE, BOOST, 0.03F}}},
      {"boost_in_swept", SWEPT, {{MIDDLE, BOOST, 0.7F}}},
      {"mix_in_fixed", FIXED, {{MIDDLE, SIN_MIX, -0.8F}}},
      {"freq_in_fixed", FIXED, {{MIDDLE, SIN_FREQ, 0.9F}, {LAST, SIN_FREQ, 0.0F}}},
      {"freq_in_swept", SWEPT, {{3, SIN_FREQ, 0.1F}, {MIDDLE, SIN_FREQ, 1.0F}}},
      // The lower bound stays at its default while the upper one moves, and
      // the other way round.
      {"max_moves_min_default", SWEPT, {{MIDDLE, SIN_MAX, 0.5F}, {LAST, SIN_MAX, 0.9F}}},
      {"min_moves_max_default", SWEPT, {{MIDDLE, SIN_MIN, 0.4F}, {LAST, SIN_MIN, 0.1F}}},
      {"max_moves_then_min", SWEPT, {{10, SIN_MAX, 0.6F}, {MIDDLE, SIN_MIN, 0.3F}}},
      {"bounds_cross_in_the_middle", SWEPT, {{MIDDLE, SIN_MIN, 0.8F}}},
      {"bounds_meet_in_the_middle", SWEPT, {{MIDDLE, SIN_MIN, 0.5F}, {MIDDLE, SIN_MAX, 0.5F}}},
      {"bounds_cross_then_uncross", SWEPT, {{2, SIN_MAX, 0.1F}, {MIDDLE, SIN_MAX, 0.75F}, {LAST, SIN_MIN, 0.75F}}},
      {"crossed_bounds_unused_in_fixed", FIXED, {{2, SIN_MIN, 0.9F}, {MIDDLE, SIN_MODE, 1.0F}}},
      {"nan_mix", FIXED, {{MIDDLE, SIN_MIX, NaN}}},
      {"nan_mode", SWEPT, {{MIDDLE, SIN_MODE, NaN}}},
      {"nan_lower_bound", SWEPT, {{MIDDLE, SIN_MIN, NaN}}},
      {"nan_upper_bound", SWEPT, {{MIDDLE, SIN_MAX, NaN}}},
      {"nan_freq", SWEPT, {{MIDDLE, SIN_FREQ, NaN}}},
      {"nan_boost", FIXED, {{MIDDLE, BOOST, NaN}}},
      {"negative_zero_mix", SWEPT, {{MIDDLE, SIN_MIX, -0.0F}, {LAST, SIN_MIX, 0.5F}}},
      {"negative_zero_boost", PLAIN, {{MIDDLE, BOOST, -0.0F}}},
  };
  return table;
}

// The expected block: the reference, one frame after another, with the
// script's changes applied before the frame they are due at.
void reference_block(const Case& c, bool adding, CutBlock& block, std::size_t length, reference::Model& model) {
  std::size_t next = 0;
  for (std::size_t i = 0; i < length; ++i) {
    for (; next < c.changes.size() && frame_of(c.changes[next].at, length) <= i; ++next) {
      model.set(c.changes[next].index, c.changes[next].value);
    }
    model.process(adding, block.channel(0) + i, block.channel(1) + i, block.channel(2) + i, block.channel(3) + i, 1);
  }
}

class BlockEngineTest : public ::testing::TestWithParam<Case> {};

TEST_P(BlockEngineTest, EverySampleIsThatOfTheFrameByFramePass) {
  const Case& c = GetParam();
  for (const std::size_t length : LENGTHS) {
    for (const CutLayout layout : LAYOUTS) {
      for (const bool adding : {false, true}) {
        SCOPED_TRACE(std::string(name_of(layout)) + (adding ? ", adding" : ", replacing") + ", " +
                     std::to_string(length) + " frames");
        CutBlock actual(layout, length);
        CutBlock expected = actual;
        ScriptedSource source(c.start, c.changes, length);
        std::int32_t counter = FIRST_COUNT;
        if (adding) {
          sine_boost::process_block<true>(source, actual.channels(), length, counter, reference::RATE);
        } else {
          sine_boost::process_block<false>(source, actual.channels(), length, counter, reference::RATE);
        }
        reference::Model model;
        model.live = c.start;
        model.counter = FIRST_COUNT;
        reference_block(c, adding, expected, length, model);

        for (std::size_t i = 0; i < actual.storage.size(); ++i) {
          ASSERT_EQ(bits(actual.storage[i]), bits(expected.storage[i])) << "sample " << i << " of the buffers";
        }
        EXPECT_EQ(counter, model.counter);
        EXPECT_TRUE(source.in_order());
        const test_values::ParamValues live = test_values::in_index_order(model.live);
        for (std::size_t i = 0; i < live.size(); ++i) {
          EXPECT_EQ(bits(source.values().at(i)), bits(live.at(i))) << "live value " << i;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, BlockEngineTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The effect's own value source over its atomics, and a host that sets one
// value at a chosen frame right after the engine has read that frame's upper
// bound: between the engine's read of the bounds and its write-back of the
// corrected ones.
class HostBetweenReadAndWriteBack {
 public:
  HostBetweenReadAndWriteBack(sine_boost::LiveParams& live, std::size_t frame, Change change)
      : live_(live), source_(live), frame_(frame), change_(change) {}

  float read(std::size_t frame, ParamIndex index) {
    const float value = source_.read(frame, index);
    if (index == SIN_MAX && frame == frame_ && !done_) {
      live_.at(change_.index).store(change_.value, std::memory_order_relaxed);
      done_ = true;
    }
    return value;
  }

  void write_back(ParamIndex index, float read, float corrected) { source_.write_back(index, read, corrected); }

  [[nodiscard]] bool done() const { return done_; }

 private:
  sine_boost::LiveParams& live_;
  sine_boost::LiveSource source_;
  std::size_t frame_;
  Change change_;
  bool done_ = false;
};

struct RaceCase {
  const char* name = "";
  reference::Params start;
  Change change{};  // `at`: the frame between whose read and write-back the host sets the value
};

TEST(BlockEngineContractTest, AValueTheHostSetsBetweenReadAndWriteBackWins) {
  constexpr reference::Params CROSSED{.sin_min = 0.8F, .sin_max = 0.3F, .sin_mode = 1.0F, .sin_mix = 0.5F};
  constexpr reference::Params NAN_LOW{.sin_min = NaN, .sin_max = 0.5F, .sin_mode = 1.0F, .sin_mix = 0.5F};
  const std::array<RaceCase, 4> cases{{
      {"lower bound set in order in the middle", CROSSED, {MIDDLE, SIN_MIN, 0.1F}},
      {"lower bound set in order at the last frame", CROSSED, {LAST, SIN_MIN, 0.1F}},
      // The host's value stands, and the next swept frame corrects it.
      {"lower bound set crossed once more", CROSSED, {MIDDLE, SIN_MIN, 0.9F}},
      {"upper bound set while a NaN lower bound corrects it", NAN_LOW, {LAST, SIN_MAX, 0.7F}},
  }};
  for (const RaceCase& c : cases) {
    for (const std::size_t length : {std::size_t{1}, std::size_t{17}, std::size_t{129}, std::size_t{1000}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(length) + " frames");
      sine_boost::LiveParams live;
      const test_values::ParamValues start = test_values::in_index_order(c.start);
      for (std::size_t i = 0; i < live.size(); ++i) {
        live.at(i).store(start.at(i), std::memory_order_relaxed);
      }
      const std::size_t frame = frame_of(c.change.at, length);
      HostBetweenReadAndWriteBack source(live, frame, c.change);
      CutBlock actual(CutLayout::SEPARATE, length);
      CutBlock expected = actual;
      std::int32_t counter = FIRST_COUNT;
      sine_boost::process_block<false>(source, actual.channels(), length, counter, reference::RATE);
      ASSERT_TRUE(source.done());

      // The reference sees the host's value from the frame after.
      reference::Model model;
      model.live = c.start;
      model.counter = FIRST_COUNT;
      for (std::size_t i = 0; i < length; ++i) {
        model.process(false, expected.channel(0) + i, expected.channel(1) + i, expected.channel(2) + i,
                      expected.channel(3) + i, 1);
        if (i == frame) {
          model.set(c.change.index, c.change.value);
        }
      }
      for (std::size_t i = 0; i < actual.storage.size(); ++i) {
        ASSERT_EQ(bits(actual.storage[i]), bits(expected.storage[i])) << "sample " << i << " of the buffers";
      }
      const test_values::ParamValues expected_live = test_values::in_index_order(model.live);
      for (std::size_t i = 0; i < live.size(); ++i) {
        EXPECT_EQ(bits(live.at(i).load(std::memory_order_relaxed)), bits(expected_live.at(i))) << "live value " << i;
      }
    }
  }
}

}  // namespace
