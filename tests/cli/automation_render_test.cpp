// Renders with parameter moves: each checked bit for bit against the host
// library driven by hand with the same values at the same frames, the two
// written forms against each other, and what the render says about them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_support.h"

namespace {

using cli_test::Audio;
using cli_test::Move;
using cli_test::read_audio;
using cli_test::RenderSetup;
using cli_test::run_sbhost;
using cli_test::ScratchDir;

using cli_test::INPUT_FRAMES;
using cli_test::RATE;
using cli_test::WAV_FLOAT;
// Moves reach the reference by index while most command lines here name the parameter, so these
// numbers must keep matching the plug-in's own order. A wrong one would compare two different
// renders.
constexpr std::int32_t SIN_FREQ = 3;
constexpr std::int32_t SIN_MIX = 4;
constexpr std::int32_t BOOST = 5;

// A linear move as a host sends it by hand: the start value, then the
// straight line on every 32nd frame between the points, then the end value.
std::vector<Move> ramp(std::int32_t index, std::int64_t from, float from_value, std::int64_t to, float to_value) {
  // The start value goes in at frame 0 rather than at `from`, because a parameter holds its first
  // point's value from the start of the render up to that point.
  std::vector<Move> moves{{0, index, from_value}};
  // The grid counts from frame 0, not from `from`, and begins strictly after it. From 1000 the
  // first step is (1000 / 32 + 1) * 32 = 1024; from 0 it is 32, so frame 0 is not sent twice. The
  // last step before 9000 is 8992.
  for (std::int64_t frame = (from / 32 + 1) * 32; frame < to; frame += 32) {
    // Worked out in double and narrowed to float once at the end, since the outputs are compared
    // bit for bit and a different rounding would show. On the move from 1000 to 9000, frame 1024
    // gives 24 / 8000 = 0.003.
    const double fraction = static_cast<double>(frame - from) / static_cast<double>(to - from);
    moves.push_back(
        {frame, index, static_cast<float>(from_value + (static_cast<double>(to_value) - from_value) * fraction)});
  }
  // The end value is sent as given, not interpolated, so it is exact even where `to` is off the
  // grid, as 9000 is.
  moves.push_back({to, index, to_value});
  return moves;
}

// Interleaves two move lists by frame. The sort is stable, so moves on the same frame keep their
// order, those of `a` before those of `b`.
std::vector<Move> merged(std::vector<Move> a, const std::vector<Move>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::stable_sort(a.begin(), a.end(), [](const Move& x, const Move& y) { return x.frame < y.frame; });
  return a;
}

// One render described twice: `args` and `json` for the command line, `setup` for the reference.
// The two must agree by hand. In the cases below `setup` gives the block size, adding, the
// program, the values set, the preroll and the moves.
struct AutomationCase {
  const char* name;
  std::vector<std::string> args;
  const char* json;  // written to moves.json when not empty
  RenderSetup setup;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const AutomationCase& c, std::ostream* os) { *os << c.name; }

class AutomationRenderTest : public ::testing::TestWithParam<AutomationCase> {};

// Both sides start from the same samples: the input is written as a float WAV and read back for
// the reference, while the command line renders the file itself.
TEST_P(AutomationRenderTest, MatchesTheHostLibraryDrivenByHand) {
  const AutomationCase& c = GetParam();
  const ScratchDir dir;
  cli_test::write_audio(dir / "in.wav", {2, RATE, WAV_FLOAT, cli_test::test_signal(INPUT_FRAMES, 2, 11)});
  const Audio input = read_audio(dir / "in.wav");
  std::vector<std::string> args{"render", "-i", "in.wav", "-o", "out.wav"};
  if (*c.json != '\0') {
    std::ofstream(dir / "moves.json") << c.json;
    args.insert(args.end(), {"--automation", "moves.json"});
  }
  args.insert(args.end(), c.args.begin(), c.args.end());

  const auto result = run_sbhost(args, dir.path());
  // Fatal, because the steps below read out.wav, which a failed render may not have left.
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  cli_test::Reference reference(c.setup, 2, RATE);
  const std::vector<float> expected = reference.process(input.samples.data(), input.frames());
  EXPECT_EQ(cli_test::first_bit_difference(read_audio(dir / "out.wav").samples, expected), "");
  // The moves must be heard: the same render without them differs.
  RenderSetup still = c.setup;
  // Without this second reference, a case whose moves change nothing would pass even if the
  // command line ignored them.
  still.moves.clear();
  EXPECT_NE(cli_test::first_bit_difference(
                cli_test::Reference(still, 2, RATE).process(input.samples.data(), input.frames()), expected),
            "");
}

// Times in seconds become frames at 44100: 0.1 s is 4410. Frame 1024 starts the third block of
// 512, while 700 falls 188 frames into the second. In ProgramChangeMidRender, "Init 4" is program
// index 3, as shown names count from 1. Selecting it replaces all live values with the program's
// own, so the reference sends sin freq 0.3 again on frame 5000, after the change; in the other
// order the program's value would win until 7000. With a preroll, frame 0 is still the input's
// first frame, not the preroll's.
INSTANTIATE_TEST_SUITE_P(
    Moves, AutomationRenderTest,
    ::testing::Values(
        AutomationCase{"StepAtABlockEdge",
                       {"--automate", "sin mix=step,0:0,1024f:0.5"},
                       "",
                       {512, false, 0, {}, 0, {{0, SIN_MIX, 0.0F}, {1024, SIN_MIX, 0.5F}}}},
        AutomationCase{"StepInsideABlock",
                       {"--automate", "24dB Boost=step,0:0.0625,700f:0.25", "--block", "512"},
                       "",
                       {512, false, 0, {}, 0, {{0, BOOST, 0.0625F}, {700, BOOST, 0.25F}}}},
        AutomationCase{"RampAcrossManyBlocks",
                       {"--automate", "sin mix=1000f:0,9000f:1", "--block", "100"},
                       "",
                       {100, false, 0, {}, 0, ramp(SIN_MIX, 1000, 0.0F, 9000, 1.0F)}},
        AutomationCase{"ProgramChangeMidRender",
                       {"--program", "2", "--set", "sin mix=0.5", "--block", "256"},
                       R"({"parameters": [{"parameter": "sin freq", "interpolation": "step",
                                           "points": [{"time": 0, "value": 0.3}, {"time": "7000f", "value": 0.7}]}],
                           "program": {"time": "5000f", "program": "Init 4"}})",
                       {256,
                        false,
                        2,
                        {{SIN_MIX, 0.5F}},
                        0,
                        {{0, SIN_FREQ, 0.3F}, {5000, 3, 0.0F, true}, {5000, SIN_FREQ, 0.3F}, {7000, SIN_FREQ, 0.7F}}}},
        AutomationCase{"PrerollDoesNotShiftTheMoves",
                       {"--automate", "sin mix=0:0.5,0.1:0", "--preroll", "700", "--block", "256"},
                       "",
                       {256, false, 0, {}, 700, ramp(SIN_MIX, 0, 0.5F, 4410, 0.0F)}},
        AutomationCase{"TwoParametersAtOnceAdding",
                       {"--automate", "sin mix=0:0,0.2:1", "--automate", "sin freq=step,0:0.1,0.1:0.3", "--adding",
                        "--block", "64"},
                       "",
                       {64, true, 0, {}, 0, merged(ramp(SIN_MIX, 0, 0.0F, 8820, 1.0F), {{4410, SIN_FREQ, 0.3F}})}}),
    [](const ::testing::TestParamInfo<AutomationCase>& info) { return std::string(info.param.name); });

TEST(AutomationRender, MovesGoOnIntoTheTail) {
  const ScratchDir dir;
  cli_test::write_audio(dir / "in.wav", {2, RATE, WAV_FLOAT, cli_test::test_signal(INPUT_FRAMES, 2, 5)});
  Audio input = read_audio(dir / "in.wav");
  // 0.3 s lies in the tail, after the input's 10007 frames and before the
  // render's end: the ramp is heard to its end, with no warning.
  const auto result = run_sbhost(
      {"render", "-i", "in.wav", "-o", "out.wav", "--tail", "0.1", "--automate", "sin mix=0:0,0.3:1"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // The tail is 0.1 s, or 4410 frames of silence in two channels, so the reference gets 10007 +
  // 4410 = 14417 frames. The ramp ends at 0.3 s, frame 13230, inside that range.
  input.samples.resize(input.samples.size() + std::size_t{2} * 4410, 0.0F);
  cli_test::Reference reference({512, false, 0, {}, 0, ramp(SIN_MIX, 0, 0.0F, 13230, 1.0F)}, 2, RATE);
  EXPECT_EQ(cli_test::first_bit_difference(read_audio(dir / "out.wav").samples,
                                           reference.process(input.samples.data(), input.frames())),
            "");
}

// The two forms differ on purpose in how they name things: "Sin Mix" against "sin mix", and
// parameter 3 by number in both. Times mix seconds with frames, "22050f" being 0.5 s.
TEST(AutomationRender, JsonAndFlagsRenderTheSame) {
  const ScratchDir dir;
  std::ofstream(dir / "moves.json") << R"({"parameters": [
      {"parameter": "Sin Mix", "points": [{"time": 0.5, "value": 0.1}, {"time": 3.25, "value": 0.3333333}]},
      {"parameter": 3, "interpolation": "step", "points": [{"time": "22050f", "value": 0.77}, {"time": 6, "value": 0}]},
      {"parameter": "sin mode", "points": [{"time": 0, "value": 0}, {"time": 9, "value": 1}]}]})";
  const auto json = run_sbhost({"render", "-o", "json.wav", "--automation", "moves.json"}, dir.path());
  const auto still = run_sbhost({"render", "-o", "still.wav"}, dir.path());
  const auto flags = run_sbhost({"render", "-o", "flags.wav", "--automate", "sin mix=0.5:0.1,3.25:0.3333333",
                                 "--automate", "3=step,22050f:0.77,6:0", "--automate", "sin mode=0:0,9:1"},
                                dir.path());
  ASSERT_EQ(json.status, 0) << json.err;
  ASSERT_EQ(flags.status, 0) << flags.err;
  EXPECT_EQ(cli_test::first_bit_difference(read_audio(dir / "json.wav").samples, read_audio(dir / "flags.wav").samples),
            "");
  // Checked before still.wav is read. The comparison after it shows that the moves took effect,
  // since two renders that both dropped them would also be equal.
  ASSERT_EQ(still.status, 0) << still.err;
  EXPECT_NE(cli_test::first_bit_difference(read_audio(dir / "json.wav").samples, read_audio(dir / "still.wav").samples),
            "");
}

TEST(AutomationRender, AnnouncesEachMoveWithItsTextsAndWarnsOfPointsPastTheEnd) {
  const ScratchDir dir;
  // A program given as a number counts from 0, so 3 is announced as program 3 with the name "Init
  // 4".
  std::ofstream(dir / "moves.json") << R"({"program": {"time": 4.5, "program": 3}})";
  const auto result = run_sbhost({"render", "-o", "out.wav", "--automation", "moves.json", "--automate",
                                  "sin mix=0:0,9:1", "--automate", "sin mode=step,1:0,12:1"},
                                 dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("change   at 4.500 s to program 3 \"Init 4\"\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("automate Sin Mix linear, 2 points: 0 (Off) at 0.000 s to 1 (100) at 9.000 s [%]\n"),
            std::string::npos)
      << result.out;
  // The announcement lists the points as written, including the one at 12 s that the render does
  // not reach.
  EXPECT_NE(
      result.out.find("automate Sin Mode in steps, 2 points: 0 (Off) at 1.000 s to 1 (On) at 12.000 s [On/Off]\n"),
      std::string::npos)
      << result.out;
  // Compared whole, so this must be the only warning: the sin mix point at 9 s lies exactly on the
  // end and draws none.
  EXPECT_EQ(result.err,
            "sbhost: warning: --automate \"sin mode=step,1:0,12:1\": the point at \"12\" is past the end of the audio "
            "(9.000 s) and is never reached\n");
  // A point past the end does not lengthen the render, which stays at 9 s.
  EXPECT_EQ(read_audio(dir / "out.wav").frames(), 9 * RATE);
}

}  // namespace
