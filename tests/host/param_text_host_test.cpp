// Parameter titles, units and texts as a host asks for them through the
// loaded library.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/plugin_file.h"
#include "marked_buffer.h"
#include "recording_host.h"
#include "sine_boost/dsp/params.h"
#include "test_values.h"

namespace {

using test_host::RecordingHost;

using test_text::Buffer;
using test_text::FILL;
using test_text::filled;
using test_values::INF;
using test_values::NaN;

using test_values::DEFAULTS;

// The effect is a member with an initializer, so it is loaded while the fixture is constructed,
// before SetUp runs. The reset therefore also drops the calls recorded during loading.
class ParamTextHostTest : public ::testing::Test {
 protected:
  void SetUp() override { RecordingHost::reset(); }

  // One text request into a marked buffer larger than the host's 24 bytes.
  Buffer request(std::int32_t opcode, std::int32_t index) {
    Buffer buffer = filled();
    // The answer is 0 for served and unserved indexes alike, so only the buffer's contents tell
    // whether a text was written.
    EXPECT_EQ(effect.dispatch(opcode, index, 0, buffer.data()), 0);
    return buffer;
  }

  host::Effect effect = host::Effect::load(test_host::plugin_path(), RecordingHost::callback);
};

struct ParamTexts {
  const char* title;
  const char* unit;
  const char* text;
};

TEST_F(ParamTextHostTest, NewEffectShowsItsDefaults) {
  // The padding spaces belong to the texts and are compared too. Sin Freq reads 545 here because
  // Sin Mode is off; the next test shows its other form.
  constexpr std::array<ParamTexts, 6> expected = {{
      {" Sin Min", "   Hz   ", "5000"},
      {" Sin Max", "   Hz   ", "15000"},
      {" Sin Mode", " On/Off ", "Off"},
      {" Sin Freq", "   Hz   ", "545"},
      {" Sin Mix", "   %    ", "Off"},
      {" 24dB Boost", "   dB   ", "0.000000"},
  }};
  // The table has six rows; a seventh parameter stops the build here instead of throwing from at()
  // in the loop.
  static_assert(expected.size() == sine_boost::PARAMS.size(), "a new parameter: give its expected texts here");
  for (std::int32_t i = 0; i < sine_boost::PARAM_COUNT; ++i) {
    const auto& e = expected.at(static_cast<std::size_t>(i));
    EXPECT_EQ(effect.param_title(i), e.title) << i;
    EXPECT_EQ(effect.param_unit(i), e.unit) << i;
    EXPECT_EQ(effect.param_text(i), e.text) << i;
  }
}

TEST_F(ParamTextHostTest, TextsFollowTheHostsChanges) {
  effect.set_param(4, 0.5F);
  EXPECT_EQ(effect.param_text(4), "50");
  effect.set_param(4, 0.125F);
  // 0.125 is 12.5 percent, and the half is rounded up to 13.
  EXPECT_EQ(effect.param_text(4), "13");
  effect.set_param(5, 1.0F);
  // A full boost is an amplitude factor of 16, as 20 * log10(16) is about 24.0824 dB.
  EXPECT_EQ(effect.param_text(5), "24.08239");
  effect.set_param(2, 0.51F);
  EXPECT_EQ(effect.param_text(2), "On");
  // Parameter 3 itself has not been set: switching the mode on is what turns its text from 545
  // into 0.005000, while the unit stays.
  EXPECT_EQ(effect.param_text(3), "0.005000");
  EXPECT_EQ(effect.param_unit(3), "   Hz   ");
  effect.set_param(3, 1.0F);
  EXPECT_EQ(effect.param_text(3), "0.050000");
  effect.set_param(0, 0.9F);
  // Sin Min at 0.9 now lies above Sin Max at its default 0.75, so both texts turn into notices,
  // although only one of the two was set.
  EXPECT_EQ(effect.param_text(0), " < Sin Max");
  EXPECT_EQ(effect.param_text(1), " > Sin Min");
  // A program change brings its values back, and their texts with them.
  effect.set_program(1);
  // The edits above went to program 0, so program 1 still holds the defaults.
  EXPECT_EQ(effect.param_text(0), "5000");
  EXPECT_EQ(effect.param_text(2), "Off");
}

TEST_F(ParamTextHostTest, UnservedIndexesLeaveTheBufferAlone) {
  for (const std::int32_t opcode : {frame::OP_GET_PARAM_TITLE, frame::OP_GET_PARAM_UNIT, frame::OP_GET_PARAM_TEXT}) {
    // The first index past the end, the one before the start, and the smallest integer, which
    // cannot be negated without overflow.
    for (const std::int32_t index : {sine_boost::PARAM_COUNT, -1, std::numeric_limits<std::int32_t>::min()}) {
      EXPECT_EQ(request(opcode, index), filled()) << opcode << " " << index;
    }
  }
}

// Every parameter set to extreme values, in both modes: each of the six texts
// is terminated within 24 bytes and nothing after its terminator is touched.
TEST_F(ParamTextHostTest, ExtremeValuesNeverOverrunTheBuffer) {
  // Written out in plain decimals, -FLT_MAX takes a sign and 39 digits before the point, far more
  // than 24 bytes hold.
  const std::vector<float> extremes = {
      NaN,
      -NaN,
      INF,
      -INF,
      FLT_MAX,
      -FLT_MAX,
      FLT_MIN,
      -FLT_MIN,
      std::numeric_limits<float>::denorm_min(),
      -std::numeric_limits<float>::denorm_min(),
      0.0F,
      -0.0F,
      0.5F,
      -1.0F,
      1e8F,
      -1e7F,
      1e17F,
      -1e17F,
      1e22F,
      std::nextafter(1e23F, INF),
      5e32F,
      -3e38F,
  };
  // Both modes are needed because the mode selects how the Sin Freq text is formed.
  for (const float mode : {0.0F, 1.0F}) {
    for (std::int32_t p = 0; p < sine_boost::PARAM_COUNT; ++p) {
      for (const float value : extremes) {
        for (std::int32_t i = 0; i < sine_boost::PARAM_COUNT; ++i) {
          // Restoring the other parameters first leaves a single extreme value at a time, the one
          // a failure message names. When p is 2, the extreme value replaces the mode as well.
          effect.set_param(i, i == 2 ? mode : DEFAULTS.at(static_cast<std::size_t>(i)));
        }
        effect.set_param(p, value);
        // Texts depend on other parameters too, as Sin Max's does on Sin Min, so all of them are
        // read after one change.
        for (std::int32_t i = 0; i < sine_boost::PARAM_COUNT; ++i) {
          const Buffer buffer = request(frame::OP_GET_PARAM_TEXT, i);
          // The bounded search returns TEXT_CAPACITY when no terminator is found, which the
          // assertion below turns into a failure.
          const std::size_t length = strnlen(buffer.data(), frame::TEXT_CAPACITY);
          ASSERT_LT(length, frame::TEXT_CAPACITY) << "param " << p << " = " << value << ", text " << i;
          // For "Off" the length is 3 and the terminator is byte 3, so the untouched part begins
          // at byte 4.
          for (std::size_t b = length + 1; b < buffer.size(); ++b) {
            ASSERT_EQ(buffer.at(b), FILL) << "param " << p << " = " << value << ", text " << i << ", byte " << b;
          }
        }
      }
    }
  }
}

}  // namespace
