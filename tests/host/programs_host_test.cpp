// Programs and parameters as a host reaches them through the record.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <string>

#include "host/plugin_file.h"
#include "recording_host.h"
#include "sine_boost/dsp/params.h"
#include "test_values.h"

namespace {

using test_host::RecordingHost;

// Drives the loaded plug-in through host::Effect and checks what a host can read back: program
// numbers, names and parameter values. Each test has an effect of its own, while the callback's
// log and answers are static and shared by all tests. Edits go to the current program, so the
// tests switch away and back to see what it kept.
class ProgramsHostTest : public ::testing::Test {
 protected:
  // GoogleTest constructs the fixture, and so loads `effect`, before SetUp; the reset therefore
  // also drops the calls logged during loading.
  void SetUp() override { RecordingHost::reset(); }
  host::Effect effect = host::Effect::load(test_host::plugin_path(), RecordingHost::callback);
};

TEST_F(ProgramsHostTest, ProgramsAreNamedInitOneToSixteen) {
  for (std::int32_t p = 0; p < 16; ++p) {
    effect.set_program(p);
    EXPECT_EQ(effect.program(), p);
    EXPECT_EQ(effect.program_name(), "Init " + std::to_string(p + 1));
  }
}

TEST_F(ProgramsHostTest, OutOfRangeProgramNumbersChangeNothing) {
  effect.set_program(15);
  // 16 is the first number past the end. Starting from 15 rather than 0 makes a fall back to
  // program 0 visible.
  for (const std::int32_t p : {16, -1, 1000}) {
    effect.set_program(p);
    EXPECT_EQ(effect.program(), 15) << p;
  }
  // The number travels in `value`, not in `index`.
  effect.dispatch(frame::OP_SET_PROGRAM, 3, 0);
  EXPECT_EQ(effect.program(), 0);
}

TEST_F(ProgramsHostTest, RenamedProgramsKeepTheirNames) {
  effect.set_program(4);
  effect.rename_program("Ring Sweep");
  effect.set_program(5);
  // The rename of program 4 must not reach its neighbour.
  EXPECT_EQ(effect.program_name(), "Init 6");
  effect.set_program(4);
  EXPECT_EQ(effect.program_name(), "Ring Sweep");
  effect.rename_program(std::string(40, 'x'));
  EXPECT_EQ(effect.program_name(), std::string(23, 'x'));
}

TEST_F(ProgramsHostTest, ParameterTableThroughTheEntries) {
  const test_values::ParamValues& defaults = test_values::DEFAULTS;
  for (std::int32_t i = 0; i < sine_boost::PARAM_COUNT; ++i) {
    // Comparing bits tells -0.0 from 0.0, which a float comparison would not.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(effect.get_param(i)),
              std::bit_cast<std::uint32_t>(defaults.at(static_cast<std::size_t>(i))))
        << i;
  }
  EXPECT_EQ(effect.get_param(sine_boost::PARAM_COUNT), 0.0F);
  EXPECT_EQ(effect.get_param(-1), 0.0F);
  effect.set_param(2, 0.9F);
  effect.set_param(-1, 0.9F);
  effect.set_param(sine_boost::PARAM_COUNT, 0.9F);
  EXPECT_EQ(effect.get_param(2), 0.9F);
  effect.set_program(1);
  EXPECT_EQ(effect.get_param(2), test_values::DEFAULTS.at(2)) << "program 1 still holds the default";
  effect.set_program(0);
  EXPECT_EQ(effect.get_param(2), 0.9F);
}

TEST_F(ProgramsHostTest, NullBuffersAreRefused) {
  for (const std::int32_t opcode :
       {frame::OP_SET_PROGRAM_NAME, frame::OP_GET_PROGRAM_NAME, frame::OP_GET_PARAM_UNIT, frame::OP_GET_PARAM_TEXT,
        frame::OP_GET_PARAM_TITLE, frame::OP_GET_CHUNK, frame::OP_SET_CHUNK}) {
    EXPECT_EQ(effect.dispatch(opcode, 0, 0, nullptr), 0) << opcode;
  }
  // The refused OP_SET_PROGRAM_NAME must also leave the current name as it was.
  EXPECT_EQ(effect.program_name(), "Init 1");
}

TEST_F(ProgramsHostTest, PlugInSendsNoCallbackAfterMain) {
  RecordingHost::calls.clear();
  effect.set_program(3);
  effect.set_param(1, 0.5F);
  effect.param_text(1);
  effect.start(48000.0F, 512);
  EXPECT_TRUE(RecordingHost::calls.empty());
}

}  // namespace
