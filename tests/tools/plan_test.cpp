// The render plan without audio or a plug-in: the options and a described
// plug-in and input in, plain values or a refusal out.
#include "tools/render/plan.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <functional>
#include <string>
#include <vector>

#include "frame/host_record.h"
#include "tools/common/failure.h"

namespace {

using sbhost::ChannelMap;
using sbhost::InputDescription;
using sbhost::PluginDescription;
using sbhost::RenderOptions;
using sbhost::RenderPlan;

// Three parameters and three programs; its titles have blanks, as real ones do.
PluginDescription described_plugin() {
  PluginDescription plugin;
  plugin.path = "/vst/effect.so";
  plugin.magic = frame::RECORD_MAGIC;
  plugin.unique_id = frame::four_char_code('T', 'e', 's', 't');
  plugin.inputs = 2;
  plugin.outputs = 2;
  // Plans that do not ask for adding depend on this flag: with flags set to 0 they are refused, as
  // the case NoReplacingEntry shows, while AddingNeedsNoReplacingEntry is still planned.
  plugin.flags = frame::FLAG_REPLACING_OK;
  plugin.program_count = 3;
  plugin.param_count = 3;
  // Program 1 rather than 0, so that start_program() falling back on the plug-in's current program
  // can be told from a plain zero default.
  plugin.current_program = 1;
  plugin.programs = {"Init 1", "Warm", "Init 3"};
  // The position gives the index: " Sin Mix" is 0, "Gain" is 1 and "Sin Mode" is 2. The leading
  // blank and the beginning shared by two titles put the lookup to work: "sin mix" has to find 0,
  // whatever its case and blanks.
  plugin.params = {{" Sin Mix", "%", 0.0F, "0"}, {"Gain", "dB", 0.5F, "0.0"}, {"Sin Mode", "", 0.0F, "Fixed"}};
  return plugin;
}

// Ten seconds of stereo at 48 kHz.
InputDescription described_input() { return {"in.wav", "WAV, 32 bit float", 2, 48000, 480000}; }

// Everything a case may change before planning. The member initialisers build the described
// plug-in and input afresh for each Setup, so a change made by one case cannot reach another.
struct Setup {
  RenderOptions options;
  PluginDescription plugin = described_plugin();
  InputDescription input = described_input();
};

using Change = std::function<void(Setup&)>;

// Runs both planning steps as one: the changed options become a request, which is then planned
// against the input and the plug-in. A Failure thrown by either step passes through to the caller,
// so the refusal tests need not know which step refused.
RenderPlan plan_of(const Change& change) {
  Setup setup;
  // Set before the change runs, so that a case can replace it with a name such as "out.FLAC". Set
  // afterwards it would overwrite the case's own name, and with it the file format under test.
  setup.options.output = "out.wav";
  change(setup);
  // The paths are read after the change has run, so the empty input.path of EmptyInputName reaches
  // the parser.
  const auto request = sbhost::parse_request(setup.options, setup.input.path, setup.options.output);
  return sbhost::make_plan(request, setup.input, setup.plugin);
}

// One setup that must be planned, with its expectations in check. The name also becomes part of
// the test's name, so it has to be unique in its list and made of letters, digits or underscores.
struct PlanCase {
  const char* name;
  Change change;
  std::function<void(const RenderPlan&)> check;
};

// GoogleTest finds this overload through the namespace of the parameter's type. Without it a
// failing case would be reported as the raw bytes of the struct.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class PlanTest : public ::testing::TestWithParam<PlanCase> {};

// There is no try here: if a setup that should be planned is refused, the exception leaves the
// test body and GoogleTest reports the case as failed.
TEST_P(PlanTest, HoldsWhatTheOptionsAsk) { GetParam().check(plan_of(GetParam().change)); }

using Settings = std::vector<std::pair<std::int32_t, float>>;

// Turns the settings into pairs that can be compared with one == and printed on failure. Order and
// repeats are kept, since both are part of what is tested.
Settings settings_of(const RenderPlan& plan) {
  Settings settings;
  for (const auto& setting : plan.settings) {
    settings.emplace_back(setting.index, setting.value);
  }
  return settings;
}

using Points = std::vector<std::pair<std::int64_t, float>>;

// Reduces a lane to its frame and value pairs, so that one comparison covers count, times and
// values. The lane's index and interpolation are left out and have to be checked separately.
Points points_of(const sbhost::Lane& lane) {
  Points points;
  for (const auto& point : lane.points) {
    points.emplace_back(point.frame, point.value);
  }
  return points;
}

// The first case changes nothing and so pins the defaults. The function on the last line names the
// tests after their cases; without it they would be numbered by position, and a new case in the
// middle would shift the numbers after it.
INSTANTIATE_TEST_SUITE_P(
    Plans, PlanTest,
    ::testing::Values(
        PlanCase{"Defaults", [](Setup&) {},
                 [](const RenderPlan& p) {
                   EXPECT_EQ(p.plugin.path, "/vst/effect.so");
                   EXPECT_EQ(p.block, 512);
                   EXPECT_FALSE(p.adding);
                   EXPECT_EQ(p.preroll_frames, 0);
                   // The sum of tail and compensation frames, both zero without their options;
                   // TailAndDelayCompensationInFrames has it with 24000 + 300 = 24300.
                   EXPECT_EQ(p.silence_frames(), 0);
                   // The empty optional keeps "no program asked for" apart from program 0.
                   EXPECT_FALSE(p.program.has_value());
                   EXPECT_EQ(p.start_program(), 1) << "the plug-in's own current program";
                   EXPECT_TRUE(p.settings.empty());
                   EXPECT_EQ(p.output_format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
                   EXPECT_FALSE(p.clips);
                   EXPECT_EQ(p.channels.input_source, (std::vector<int>{0, 1}));
                   EXPECT_EQ(p.channels.note, "");
                 }},
        PlanCase{"SettingsInTheirOrderByTitleOrIndex",
                 [](Setup& s) {
                   // Four spellings: a title in another case, a title and a value with blanks
                   // around them, an index, and a number with sign and exponent. "GAIN" and "gain"
                   // both resolve to index 1, " sin mix " and "0" both to index 0.
                   s.options.settings = {"GAIN=0.25", " sin mix = 0.5", "0=0.75", "gain=+1e-3"};
                 },
                 [](const RenderPlan& p) {
                   // Nothing is merged or sorted: parameter 0 appears with 0.5 and then 0.75,
                   // parameter 1 with 0.25 and, at the end, 0.001. Applied in this order, the last
                   // value given for a parameter stands.
                   EXPECT_EQ(settings_of(p), (Settings{{1, 0.25F}, {0, 0.5F}, {0, 0.75F}, {1, 0.001F}}));
                 }},
        PlanCase{"ProgramByName", [](Setup& s) { s.options.program = " warm "; },
                 [](const RenderPlan& p) {
                   // Checked on the optional itself, because start_program() would answer 1 even
                   // if the option were ignored: the plug-in's current program is 1 as well.
                   EXPECT_EQ(p.program, 1);
                   EXPECT_EQ(p.start_program(), 1);
                 }},
        PlanCase{"ProgramByIndex", [](Setup& s) { s.options.program = "2"; },
                 [](const RenderPlan& p) { EXPECT_EQ(p.start_program(), 2); }},
        PlanCase{"AutomationInFramesAtTheInputsRate",
                 [](Setup& s) {
                   // Points are TIME:VALUE, in seconds unless the time ends in f for frames. At
                   // 48000 frames a second 0.5 becomes frame 24000 and 1.25 becomes 60000, while
                   // 100f stays 100. The word step before the points sets the lane's
                   // interpolation.
                   s.options.automate = {"sin mix=0:0,0.5:1", "2=step,100f:0.2,1.25:0.8"};
                   s.options.automation.clear();
                 },
                 [](const RenderPlan& p) {
                   // An ASSERT, because the lines below index both lanes and would read past the
                   // end of a shorter list.
                   ASSERT_EQ(p.automation.lanes.size(), 2U);
                   EXPECT_EQ(p.automation.lanes[0].index, 0);
                   EXPECT_EQ(points_of(p.automation.lanes[0]), (Points{{0, 0.0F}, {24000, 1.0F}}));
                   EXPECT_EQ(p.automation.lanes[1].index, 2);
                   EXPECT_EQ(p.automation.lanes[1].interpolation, sbhost::Interpolation::STEP);
                   EXPECT_EQ(points_of(p.automation.lanes[1]), (Points{{100, 0.2F}, {60000, 0.8F}}));
                   EXPECT_TRUE(p.automation.warnings.empty());
                 }},
        PlanCase{"APointPastTheEndAndTheTailIsWarnedOf",
                 [](Setup& s) {
                   s.options.tail = "1";
                   // The input lasts 480000 / 48000 = 10 s and the tail adds 1 s, so the audio
                   // ends at 11.000 s. The point at 11 lies on that end and is accepted silently;
                   // the one at 12 gives the single warning.
                   s.options.automate = {"gain=0:0,11:1,12:0"};
                 },
                 [](const RenderPlan& p) {
                   ASSERT_EQ(p.automation.warnings.size(), 1U);
                   EXPECT_NE(
                       p.automation.warnings[0].find(R"(the point at "12" is past the end of the audio (11.000 s))"),
                       std::string::npos)
                       << p.automation.warnings[0];
                 }},
        PlanCase{"TailAndDelayCompensationInFrames",
                 [](Setup& s) {
                   s.options.tail = "0.5";
                   s.options.compensate = true;
                   // The delay is counted in frames already, so 300 is taken over as it is, while
                   // the tail is converted: 0.5 s at 48000 frames a second is 24000.
                   s.plugin.initial_delay = 300;
                 },
                 [](const RenderPlan& p) {
                   EXPECT_EQ(p.tail_frames, 24000);
                   EXPECT_EQ(p.compensation_frames, 300);
                   EXPECT_EQ(p.silence_frames(), 24300);
                 }},
        PlanCase{"ADelayIsNotCompensatedUnlessAsked", [](Setup& s) { s.plugin.initial_delay = 300; },
                 [](const RenderPlan& p) { EXPECT_EQ(p.compensation_frames, 0); }},
        PlanCase{"ANegativeDelayCompensatesNothing",
                 [](Setup& s) {
                   // Compensation is switched on here, so the zero expected below comes from the
                   // sign of the delay and not from a missing option.
                   s.plugin.initial_delay = -5;
                   s.options.compensate = true;
                 },
                 [](const RenderPlan& p) { EXPECT_EQ(p.compensation_frames, 0); }},
        PlanCase{"PrerollBlockAndAdding",
                 [](Setup& s) {
                   s.options.preroll = " 93936 ";
                   s.options.block = "64";
                   s.options.adding = true;
                 },
                 [](const RenderPlan& p) {
                   EXPECT_EQ(p.preroll_frames, 93936);
                   EXPECT_EQ(p.block, 64);
                   EXPECT_TRUE(p.adding);
                 }},
        PlanCase{"MonoFileFeedsEveryInput",
                 [](Setup& s) {
                   s.input.channels = 1;
                   s.plugin.inputs = 4;
                 },
                 [](const RenderPlan& p) {
                   // Entry i is the file channel, counted from 0, that feeds plug-in input i. A
                   // single channel is repeated for every input, unlike a stereo file, whose two
                   // channels leave further inputs silent.
                   EXPECT_EQ(p.channels.input_source, (std::vector<int>{0, 0, 0, 0}));
                   EXPECT_EQ(p.channels.note,
                             "the mono input feeds all 4 inputs of the plug-in; the output has the plug-in's 2 "
                             "channels");
                 }},
        PlanCase{
            "InputsBeyondTheFileGetSilence",
            [](Setup& s) {
              s.plugin.inputs = 4;
              s.plugin.outputs = 6;
            },
            [](const RenderPlan& p) {
              EXPECT_EQ(p.channels.input_source, (std::vector<int>{0, 1, ChannelMap::SILENCE, ChannelMap::SILENCE}));
              EXPECT_EQ(p.channels.outputs, 6);
              // The note counts channels from 1, for the user, whereas input_source counts from 0:
              // the SILENCE entries at 2 and 3 are "inputs 3-4" here.
              EXPECT_EQ(p.channels.note,
                        "input channels 1-2 feed plug-in inputs 1-2; inputs 3-4 get silence; the output has "
                        "the plug-in's 6 channels");
            }},
        PlanCase{"FileChannelsBeyondThePlugInsInputsAreNotUsed",
                 [](Setup& s) {
                   s.input.channels = 3;
                   s.plugin.inputs = 1;
                   s.plugin.outputs = 1;
                 },
                 [](const RenderPlan& p) {
                   EXPECT_EQ(p.channels.input_source, (std::vector<int>{0}));
                   EXPECT_EQ(p.channels.note,
                             "the plug-in has 1 input: input channels 1 feed it, channels 2-3 are not used; the "
                             "output has the plug-in's 1 channel");
                 }},
        PlanCase{"FlacIs24BitPcmAndClips", [](Setup& s) { s.options.output = "out.FLAC"; },
                 [](const RenderPlan& p) {
                   // The extension is recognised in capitals too. FLAC stores integers, so the
                   // default becomes 24-bit PCM instead of float, and clips is set because such
                   // samples cannot go beyond full scale.
                   EXPECT_EQ(p.output_format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
                   EXPECT_TRUE(p.clips);
                 }},
        PlanCase{"Pcm16Aiff",
                 [](Setup& s) {
                   s.options.output = "out.aif";
                   s.options.format = "pcm16";
                 },
                 [](const RenderPlan& p) { EXPECT_EQ(p.output_format, SF_FORMAT_AIFF | SF_FORMAT_PCM_16); }},
        PlanCase{"AddingNeedsNoReplacingEntry",
                 [](Setup& s) {
                   // Clears FLAG_REPLACING_OK; the same flags without the adding option are
                   // refused in NoReplacingEntry.
                   s.plugin.flags = 0;
                   s.options.adding = true;
                 },
                 [](const RenderPlan& p) { EXPECT_TRUE(p.adding); }}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  Change change;
  std::string message;  // part of it
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class PlanRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// FAIL() records the failure and returns rather than throwing a Failure, so the handler below does
// not mistake it for a refusal. An exception of another type is not caught and fails the case as
// well.
TEST_P(PlanRefusalTest, SaysWhy) {
  try {
    plan_of(GetParam().change);
    FAIL() << "planned";
  } catch (const sbhost::Failure& e) {
    // A search for a part, so a case can quote just the words that matter to it. The whole message
    // is printed when the part is not in it.
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}

// Ranges are tried just outside their ends: block sizes 0 and 65537 around 1 to 65536, preroll -1
// and 2147483648 around 0 to 2147483647, and index 3 where three parameters or programs end at 2.
INSTANTIATE_TEST_SUITE_P(
    Refusals, PlanRefusalTest,
    ::testing::Values(
        RefusalCase{"BlockZero", [](Setup& s) { s.options.block = "0"; },
                    R"(block size "0" is not a whole number from 1 to 65536)"},
        RefusalCase{"BlockTooLarge", [](Setup& s) { s.options.block = "65537"; }, R"(block size "65537")"},
        RefusalCase{"BlockNotANumber", [](Setup& s) { s.options.block = "64k"; }, R"(block size "64k")"},
        RefusalCase{"NegativePreroll", [](Setup& s) { s.options.preroll = "-1"; },
                    R"(preroll "-1" is not a whole number from 0 to 2147483647)"},
        RefusalCase{"PrerollBeyond32Bits", [](Setup& s) { s.options.preroll = "2147483648"; }, R"(preroll)"},
        RefusalCase{"UnknownFormat", [](Setup& s) { s.options.format = "pcm8"; },
                    R"(unknown --format "pcm8": use float, pcm16 or pcm24)"},
        RefusalCase{"TailTooLong", [](Setup& s) { s.options.tail = "3600.5"; },
                    R"(--tail "3600.5" is not a number of seconds from 0 to 3600)"},
        RefusalCase{"TailInfinite", [](Setup& s) { s.options.tail = "inf"; }, R"(--tail "inf")"},
        RefusalCase{"SettingWithoutValue", [](Setup& s) { s.options.settings = {"gain"}; },
                    R"(--set "gain" is not PARAM=VALUE)"},
        RefusalCase{
            "UnknownParameter", [](Setup& s) { s.options.settings = {"gainn=1"}; },
            R"(--set "gainn=1": unknown parameter "gainn"; give an index from 0 to 2 or a title (closest: "Gain", )"},
        RefusalCase{"IndexPastTheEnd", [](Setup& s) { s.options.settings = {"3=1"}; }, R"(unknown parameter "3")"},
        RefusalCase{"UnknownProgram", [](Setup& s) { s.options.program = "Cold"; },
                    R"(unknown program "Cold": give 0 to 2 or a program's name)"},
        RefusalCase{"ProgramPastTheEnd", [](Setup& s) { s.options.program = "3"; }, R"(unknown program "3")"},
        RefusalCase{"ParameterAutomatedTwice",
                    [](Setup& s) {
                      // The title "gain" and the index 1 name the same parameter, so the clash
                      // shows only after both have been resolved. The message quotes the earlier
                      // option as it was typed.
                      s.options.automate = {"gain=0:0", "1=0:1"};
                    },
                    "parameter 1 is automated already by --automate \"gain=0:0\""},
        RefusalCase{"TimesThatDoNotIncrease", [](Setup& s) { s.options.automate = {"gain=1:0,0.5:1"}; },
                    R"(times do not increase: "0.5" (frame 24000) after "1" (frame 48000))"},
        RefusalCase{"AnInstrument", [](Setup& s) { s.plugin.inputs = 0; },
                    "the plug-in has no audio inputs: it is an instrument"},
        RefusalCase{"NoOutputs", [](Setup& s) { s.plugin.outputs = 0; }, "the plug-in has no audio outputs"},
        RefusalCase{"AbsurdInputs", [](Setup& s) { s.plugin.inputs = 100000; },
                    "the plug-in declares 100000 inputs; that is not a real plug-in"},
        RefusalCase{"NegativeOutputs", [](Setup& s) { s.plugin.outputs = -2; },
                    "the plug-in declares -2 outputs; that is not a real plug-in"},
        RefusalCase{"NoReplacingEntry", [](Setup& s) { s.plugin.flags = 0; },
                    "the plug-in offers no replacing processing; render with --adding"},
        RefusalCase{"UnknownExtension", [](Setup& s) { s.options.output = "out.mp3"; },
                    "cannot tell the output format from the name out.mp3"},
        RefusalCase{"FlacCannotHoldFloat",
                    [](Setup& s) {
                      s.options.output = "out.flac";
                      // Float has to be asked for to get this refusal: without the option a .flac
                      // name is planned as 24-bit PCM.
                      s.options.format = "float";
                    },
                    "files cannot hold --format float audio; choose another --format or a .wav name"},
        RefusalCase{"FlacCannotHoldManyChannels",
                    [](Setup& s) {
                      s.options.output = "out.flac";
                      // FLAC holds at most 8 channels. The format option is left alone, so the
                      // channel count is the one reason to refuse.
                      s.plugin.outputs = 64;
                    },
                    "cannot hold 64 channels, the plug-in's outputs; choose a .wav name"},
        RefusalCase{"EmptyInputName", [](Setup& s) { s.input.path = ""; },
                    "-i names no file; leave -i out to render the demo signal"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
