// Parameter moves of a render without audio: the two written forms, their
// resolution into frames, the values a host sends and where blocks are cut.
#include "tools/render/automation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/failure.h"

namespace {

using sbhost::Automation;
using sbhost::AutomationRequest;
using sbhost::Failure;
using sbhost::Interpolation;
using sbhost::Lane;
using sbhost::Point;
using sbhost::Send;

constexpr int RATE = 44100;
// Ten seconds at RATE, 441000 frames. The count stays the same when a test resolves at another
// rate: at 48000 Hz this input ends after 9.1875 s.
constexpr std::int64_t INPUT_FRAMES = std::int64_t{10} * RATE;

// Two parameters and two programs, each named by an index or a name.
sbhost::Names test_names() {
  // Makes the resolver for one kind of name. The returned lambda copies the list and the word
  // because it outlives both: they are temporaries of the return statement below, and captured by
  // reference they would dangle by the time a name is looked up.
  const auto lookup = [](const std::vector<std::string>& known, const std::string& what) {
    return [known, what](std::string_view name, const std::string& source) -> std::int32_t {
      for (std::size_t i = 0; i < known.size(); ++i) {
        // Matches the exact text or the plain decimal index, so "sin mix" and "1" both give 1,
        // while "7" matches nothing and ends in the throw below.
        if (name == known[i] || name == std::to_string(i)) {
          return static_cast<std::int32_t>(i);
        }
      }
      // The source comes first so that the message names the flag or the place in the JSON; the
      // error cases below compare this wording in full.
      throw Failure(source + ": unknown " + what + " \"" + std::string(name) + "\"");
    };
  };
  // List positions are the indices the tests expect: "sin mode" is parameter 0 and "sin mix"
  // parameter 1, "first" is program 0 and "second" program 1.
  return {lookup({"sin mode", "sin mix"}, "parameter"), lookup({"first", "second"}, "program")};
}

Automation resolve(const AutomationRequest& request, int rate = RATE) {
  return sbhost::resolve_automation(request, rate, INPUT_FRAMES, test_names());
}

// Parses each flag into one lane, in the order given, then resolves them together. The order
// matters: sends due on one frame are expected in lane order, and a parameter named twice is
// reported at the later flag.
Automation from_flags(const std::vector<std::string>& flags, int rate = RATE) {
  AutomationRequest request;
  for (const std::string& flag : flags) {
    request.lanes.push_back(sbhost::parse_automate(flag));
  }
  return resolve(request, rate);
}

// The name "a.json" stands for the source: it leads the messages and warnings expected from JSON
// input.
Automation from_json(const std::string& json) { return resolve(sbhost::parse_automation_json(json, "a.json")); }

// Comparing bits tells -0 from 0, which == on floats does not, and lets no rounding difference
// between two values pass.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// Lanes as (index, interpolation, frame, value bits) for exact comparison.
struct LaneView {
  std::int32_t index;
  Interpolation interpolation;
  std::vector<std::pair<std::int64_t, std::uint32_t>> points;
  bool operator==(const LaneView&) const = default;
};

// Reduces resolved lanes to what the tests compare, keeping the order of lanes and points, so a
// difference in order fails too.
std::vector<LaneView> view(const Automation& automation) {
  std::vector<LaneView> lanes;
  for (const Lane& lane : automation.lanes) {
    LaneView v{lane.index, lane.interpolation, {}};
    for (const Point& point : lane.points) {
      v.points.emplace_back(point.frame, bits(point.value));
    }
    lanes.push_back(v);
  }
  return lanes;
}

TEST(AutomationForms, FlagsReadTimesInSecondsOrFramesAndTheInterpolation) {
  // At 48000 Hz, 1.5 s is frame 72000, and "72001f" is taken as a frame as it stands. 0.00001 s is
  // 0.48 of a frame and rounds to frame 0. Blanks around the name, the times and the values are
  // dropped, as is the plus sign. With no interpolation named, the lane is linear.
  const Automation automation = from_flags({" sin mix = 0:0, 1.5:+0.25 ,72001f:-3.5", "0=step,0.00001:1,2:0"}, 48000);
  EXPECT_EQ(view(automation),
            (std::vector<LaneView>{
                {1, Interpolation::LINEAR, {{0, bits(0.0F)}, {72000, bits(0.25F)}, {72001, bits(-3.5F)}}},
                {0, Interpolation::STEP, {{0, bits(1.0F)}, {96000, bits(0.0F)}}},
            }));
}

TEST(AutomationForms, JsonAndFlagsGiveTheSameLanesBitForBit) {
  const Automation flags = from_flags({"sin mix=0:0,4.5:0.1,220500f:0.3333333", "sin mode=step,2.25:1"});
  // Times appear here as a number of seconds, as text in seconds and as text in frames, and the
  // parameters once by name and once by index; each must end as the flag's frame and value do.
  // 220500f is 5 s at 44100 Hz.
  const Automation json = from_json(R"({"parameters": [
      {"parameter": "sin mix", "points": [{"time": 0, "value": 0}, {"time": 4.5, "value": 0.1},
                                          {"time": "220500f", "value": 0.3333333}]},
      {"parameter": 0, "interpolation": "step", "points": [{"time": "2.25", "value": 1}]}],
    "program": {"time": "3", "program": "second"}})");
  EXPECT_EQ(view(json), view(flags));
  // Stops the test here if there is no program change, since the next lines dereference the
  // optional.
  ASSERT_TRUE(json.program_change);
  EXPECT_EQ(json.program_change->frame, 3 * RATE);
  EXPECT_EQ(json.program_change->program, 1);
}

TEST(AutomationForms, PointsPastTheInputsEndAreWarnedOnceALane) {
  // Time 10 is frame 441000, the end itself, and gives no warning. Parameter 0 has two points past
  // it, at frame 441001 and at 12 s, but the lane is warned about once, at the first of them. The
  // program change at 11 s gets a warning of its own.
  const Automation automation = from_json(R"({"parameters": [
      {"parameter": 1, "points": [{"time": 0, "value": 0}, {"time": 10, "value": 1}]},
      {"parameter": 0, "points": [{"time": 0, "value": 0}, {"time": "441001f", "value": 1},
                                  {"time": 12, "value": 0}]}],
    "program": {"time": 11, "program": 0}})");
  EXPECT_EQ(
      automation.warnings,
      (std::vector<std::string>{
          R"(a.json: parameters[1]: the point at "441001f" is past the end of the audio (10.000 s) and is never reached)",
          R"(a.json: program: the point at "11" is past the end of the audio (10.000 s) and is never reached)"}));
}

struct ErrorCase {
  // Also becomes the test's name suffix, so it must be unique in the suite and made of characters
  // GoogleTest allows there.
  const char* name;
  // When this is empty the case is read from json instead.
  std::vector<std::string> flags;
  const char* json;  // used when there are no flags
  const char* message;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name; without it a
// failing case would be shown as raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class AutomationErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(AutomationErrorTest, IsOneLineNamingThePlace) {
  const ErrorCase& c = GetParam();
  try {
    if (c.flags.empty()) {
      from_json(c.json);
    } else {
      from_flags(c.flags);
    }
    // Reached when the input was accepted. An exception of another type than Failure is not caught
    // below, and GoogleTest reports it as a failure of the case.
    FAIL() << "accepted";
  } catch (const Failure& e) {
    // The whole text is compared, so changing the wording of a message means changing its case
    // below.
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

// Times are compared after conversion to frames: "1" and "44100f" are both frame 44100 and so do
// not increase. Parameters are compared after lookup: "sin mix" and "1" are both index 1, hence
// automated twice. The value 1e39 is a proper number but exceeds the largest float, about 3.4e38,
// so its message differs from that for "half". In JSON a value in quotes is refused, though a time
// may be text.
INSTANTIATE_TEST_SUITE_P(
    Errors, AutomationErrorTest,
    ::testing::Values(
        ErrorCase{"NoEquals", {"sin mix"}, "", R"(--automate "sin mix" is not PARAM=TIME:VALUE[,TIME:VALUE]...)"},
        ErrorCase{"NoName", {" =0:1"}, "", R"(--automate " =0:1" is not PARAM=TIME:VALUE[,TIME:VALUE]...)"},
        ErrorCase{"NoPoints", {"sin mix=step"}, "", R"(--automate "sin mix=step" has no TIME:VALUE points)"},
        ErrorCase{"PointWithoutValue", {"sin mix=0:0, 1"}, "", R"(--automate "sin mix=0:0, 1": "1" is not TIME:VALUE)"},
        ErrorCase{"ValueNotANumber", {"sin mix=0:half"}, "", R"(--automate "sin mix=0:half": "half" is not a number)"},
        ErrorCase{"ValueBeyondFloat",
                  {"sin mix=0:1e39"},
                  "",
                  R"(--automate "sin mix=0:1e39": "1e39" is beyond the range of a 32-bit float)"},
        ErrorCase{"NegativeTime", {"sin mix=-1:0"}, "", R"(--automate "sin mix=-1:0": time "-1" is negative)"},
        ErrorCase{"TimeWithAUnit",
                  {"sin mix=1s:0"},
                  "",
                  R"(--automate "sin mix=1s:0": time "1s" is not seconds or frames with an "f" suffix)"},
        ErrorCase{"NegativeFrames",
                  {"sin mix=-5f:0"},
                  "",
                  R"(--automate "sin mix=-5f:0": time "-5f" is not seconds or frames with an "f" suffix)"},
        ErrorCase{"TimesDecrease",
                  {"sin mix=2:0,1:1"},
                  "",
                  R"(--automate "sin mix=2:0,1:1": times do not increase: "1" (frame 44100) after "2" (frame 88200))"},
        ErrorCase{
            "TimesOnOneFrame",
            {"sin mix=1:0,44100f:1"},
            "",
            R"(--automate "sin mix=1:0,44100f:1": times do not increase: "44100f" (frame 44100) after "1" (frame 44100))"},
        ErrorCase{"UnknownParameter", {"sin max=0:1"}, "", R"(--automate "sin max=0:1": unknown parameter "sin max")"},
        ErrorCase{"ParameterTwice",
                  {"sin mix=0:1", "1=0:0"},
                  "",
                  R"(--automate "1=0:0": parameter 1 is automated already by --automate "sin mix=0:1")"},
        ErrorCase{"NotJson",
                  {},
                  "{\"parameters\": [",
                  "a.json: not valid JSON: parse error at line 1, column 17: "
                  "syntax error while parsing value - unexpected end of input; "
                  "expected '[', '{', or a literal"},
        ErrorCase{"UnknownKey",
                  {},
                  R"({"parameter": []})",
                  R"(a.json: unknown key "parameter" (expected "parameters", "program"))"},
        ErrorCase{"JsonValueNotANumber",
                  {},
                  R"({"parameters": [{"parameter": 1, "points": [{"time": 0, "value": "0.5"}]}]})",
                  R"(a.json: parameters[0].points[0]: value "0.5" is not a number)"},
        ErrorCase{
            "JsonTimesDecrease",
            {},
            R"({"parameters": [{"parameter": 1, "points": [{"time": 1, "value": 0}, {"time": 0.5, "value": 1}]}]})",
            R"(a.json: parameters[0]: times do not increase: "0.5" (frame 22050) after "1" (frame 44100))"},
        ErrorCase{"JsonNoPoints",
                  {},
                  R"({"parameters": [{"parameter": 1, "points": []}]})",
                  R"(a.json: parameters[0]: "points" is not a list of points)"},
        ErrorCase{"JsonMissingTime",
                  {},
                  R"({"parameters": [{"parameter": 1, "points": [{"value": 1}]}]})",
                  R"(a.json: parameters[0].points[0]: "time" is missing)"},
        ErrorCase{
            "JsonBadInterpolation",
            {},
            R"({"parameters": [{"parameter": 1, "interpolation": "smooth", "points": [{"time": 0, "value": 1}]}]})",
            R"(a.json: parameters[0]: interpolation "smooth" is not "linear" or "step")"},
        ErrorCase{"JsonUnknownParameter",
                  {},
                  R"({"parameters": [{"parameter": 7, "points": [{"time": 0, "value": 1}]}]})",
                  R"(a.json: parameters[0]: unknown parameter "7")"},
        ErrorCase{"JsonParameterNotAName",
                  {},
                  R"({"parameters": [{"parameter": true, "points": [{"time": 0, "value": 1}]}]})",
                  R"(a.json: parameters[0]: parameter true is not a name or an index)"},
        ErrorCase{"JsonUnknownProgram",
                  {},
                  R"({"program": {"time": 1, "program": "third"}})",
                  R"(a.json: program: unknown program "third")"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// What a schedule sends, frame by frame.
using Timeline = std::vector<std::pair<std::int64_t, std::vector<Send>>>;

// Drains a schedule without any blocks. next_frame() shows the frame due without moving on; take()
// hands over its sends and advances, which is what ends the loop.
Timeline timeline(const Automation& automation, std::int64_t end = INPUT_FRAMES) {
  sbhost::Schedule schedule(automation, end);
  Timeline sent;
  while (schedule.next_frame() != sbhost::NO_FRAME) {
    // Read before take(), after which next_frame() already gives a later frame or NO_FRAME.
    const std::int64_t frame = schedule.next_frame();
    sent.emplace_back(frame, schedule.take());
  }
  return sent;
}

Send param(std::int32_t index, float value) { return {Send::Kind::PARAM, index, value}; }
// A program change carries no value, so that member keeps its default and compares equal.
Send program(std::int32_t index) { return {Send::Kind::PROGRAM, index}; }

struct ScheduleCase {
  const char* name;
  std::vector<std::string> flags;
  // Set after the flags are resolved, with its frame and program index given directly, so no
  // lookup or rate is involved.
  std::optional<sbhost::ProgramChange> program_change;
  Timeline expected;
};

void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }

class ScheduleTest : public ::testing::TestWithParam<ScheduleCase> {};

// Compares frames, the order of sends within a frame and the values, so a send too many fails as
// much as a missing one.
TEST_P(ScheduleTest, SendsWhatChangesWhereItChanges) {
  const ScheduleCase& c = GetParam();
  Automation automation = from_flags(c.flags);
  automation.program_change = c.program_change;
  EXPECT_EQ(timeline(automation), c.expected);
}

// Ramps send on multiples of 32 frames counted from frame 0, not from the ramp's start, and once
// more on the last point. From 10f:0 to 74f:1 that gives 22/64 = 0.34375 at frame 32, 54/64 =
// 0.84375 at 64 and 1 at 74. Before its first point a lane holds that point's value, sent at frame
// 0. A value that stays the same is not sent again, except after a program change, which is
// followed by the current value of each lane.
INSTANTIATE_TEST_SUITE_P(
    Schedules, ScheduleTest,
    ::testing::Values(
        ScheduleCase{"StepHoldsTheFirstValueBeforeIt",
                     {"sin mix=step,100f:0.5,200f:0.5,300f:-0"},
                     {},
                     {{0, {param(1, 0.5F)}}, {300, {param(1, -0.0F)}}}},
        ScheduleCase{
            "RampOnTheGridOfRampFrames",
            {"sin mix=10f:0,74f:1"},
            {},
            {{0, {param(1, 0.0F)}}, {32, {param(1, 0.34375F)}}, {64, {param(1, 0.84375F)}}, {74, {param(1, 1.0F)}}}},
        ScheduleCase{"FlatRampSendsOnce", {"sin mix=0:0.5,100f:0.5"}, {}, {{0, {param(1, 0.5F)}}}},
        ScheduleCase{
            "TwoLanesAtOnceInTheirOrder",
            {"sin mix=step,0:0,64f:1", "sin mode=0f:1,64f:0"},
            {},
            {{0, {param(1, 0.0F), param(0, 1.0F)}}, {32, {param(0, 0.5F)}}, {64, {param(1, 1.0F), param(0, 0.0F)}}}},
        ScheduleCase{"ProgramChangeFirstThenEveryLaneAnew",
                     {"sin mix=step,0:0.25,100f:0.75", "sin mode=0:1"},
                     sbhost::ProgramChange{"", 50, 1},
                     {{0, {param(1, 0.25F), param(0, 1.0F)}},
                      {50, {program(1), param(1, 0.25F), param(0, 1.0F)}},
                      {100, {param(1, 0.75F)}}}},
        ScheduleCase{"ProgramChangeOnARampFrame",
                     {"sin mix=0f:0,64f:1"},
                     sbhost::ProgramChange{"", 32, 0},
                     {{0, {param(1, 0.0F)}}, {32, {program(0), param(1, 0.5F)}}, {64, {param(1, 1.0F)}}}}),
    [](const ::testing::TestParamInfo<ScheduleCase>& info) { return std::string(info.param.name); });

TEST(Schedule, ALongRampSendsAtMostEveryRampFramesAndEndsOnItsLastValue) {
  const Automation automation = from_flags({"sin mix=0:0.9,7.891:0.1"});
  const Timeline sent = timeline(automation);
  // Without several sends the loop below would have nothing to check and would pass.
  ASSERT_GT(sent.size(), 2U);
  for (std::size_t i = 1; i < sent.size(); ++i) {
    EXPECT_LE(sent[i].first - sent[i - 1].first, sbhost::RAMP_FRAMES) << "at " << sent[i].first;
    // The value must fall at each send. Over 32 frames the ramp drops by about 0.00007, far more
    // than one step of a float near 0.9, so no two sends round to the same value.
    EXPECT_LT(sent[i].second.at(0).value, sent[i - 1].second.at(0).value) << "at " << sent[i].first;
  }
  EXPECT_EQ(sent.front(), (Timeline::value_type{0, {param(1, 0.9F)}}));
  // 7.891 s is 347993.1 frames, rounded to 347993. That is no multiple of 32, so the last interval
  // is shorter, and the value must be exactly 0.1F rather than one that interpolation comes close
  // to.
  EXPECT_EQ(sent.back(), (Timeline::value_type{std::llround(7.891 * RATE), {param(1, 0.1F)}}));
}

TEST(Schedule, NothingIsDueFromTheEndOn) {
  // Over 10^15 frames the value changes by one step of a float only
  // near the middle: the search for it stops at the end of the audio.
  const Automation automation = from_flags({"sin mix=0:0.5,1000000000000000f:0.50000006", "sin mode=step,0:0,1000f:1"});
  // The end is exclusive: with 1000 frames the last is 999, so the step at frame 1000 is not sent.
  // One frame more, in the next check, and it is.
  EXPECT_EQ(timeline(automation, 1000), (Timeline{{0, {param(1, 0.5F), param(0, 0.0F)}}}));
  EXPECT_EQ(timeline(automation, 1001).back(), (Timeline::value_type{1000, {param(0, 1.0F)}}));
}

// A block as the host runs it: what it sent, then which piece it processed.
struct Event {
  // Counted from the start of the audio, not of the block.
  std::int64_t frame;
  std::optional<Send> sent;
  std::int32_t count;  // frames processed, when nothing was sent
  bool operator==(const Event&) const = default;
};

// Plays the host's part: one schedule lives across all blocks and is asked for the pieces of each
// in turn. The callbacks log sends and pieces in the order they come.
std::vector<Event> run_blocks(const Automation& automation, std::int64_t total, std::int32_t block) {
  sbhost::Schedule schedule(automation, total);
  std::vector<Event> events;
  for (std::int64_t start = 0; start < total; start += block) {
    // The last block may be shorter: 1000 frames in blocks of 512 leave 488.
    const auto frames = static_cast<std::int32_t>(std::min<std::int64_t>(block, total - start));
    std::int32_t position = 0;
    sbhost::for_each_piece(
        schedule, start, frames,
        [&](const Send& send) {
          // A send belongs to the frame where the next piece starts. position is moved on by the
          // piece callback below, so it already stands there.
          events.push_back({start + position, send, 0});
        },
        [&](std::int32_t offset, std::int32_t count) {
          EXPECT_EQ(offset, position) << "pieces leave no gap";
          events.push_back({start + offset, std::nullopt, count});
          position = offset + count;
        });
    // The pieces must add up to the block; a tail left out would be audio never processed.
    EXPECT_EQ(position, frames);
  }
  return events;
}

TEST(Pieces, BlocksAreCutOnlyWhereAValueIsSentAndSendsComeFirst) {
  // The change at 512 falls on the block boundary: it is sent at the start of the second block and
  // cuts nothing. The one at 600 splits that block into 88 and 400 frames.
  const Automation automation = from_flags({"sin mix=step,0:0,100f:0.5,512f:1,600f:0"});
  EXPECT_EQ(run_blocks(automation, 1000, 512), (std::vector<Event>{
                                                   {0, param(1, 0.0F), 0},
                                                   {0, std::nullopt, 100},
                                                   {100, param(1, 0.5F), 0},
                                                   {100, std::nullopt, 412},
                                                   {512, param(1, 1.0F), 0},
                                                   {512, std::nullopt, 88},
                                                   {600, param(1, 0.0F), 0},
                                                   {600, std::nullopt, 400},
                                               }));
}

TEST(Pieces, WithoutAutomationABlockIsOnePiece) {
  // No lanes and no program change mean no sends at all, not even at frame 0.
  EXPECT_EQ(run_blocks(Automation{}, 700, 512), (std::vector<Event>{{0, std::nullopt, 512}, {512, std::nullopt, 188}}));
}

}  // namespace
