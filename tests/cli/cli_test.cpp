// sbhost as a user runs it: renders checked against the host library,
// every refusal checked for its message and for leaving no file behind,
// info parsed back, diff's verdicts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_support.h"
#include "cli/fixture_plugins.h"
#include "sine_boost/dsp/params.h"
#include "tools/render/demo_signal.h"

namespace {

using cli_test::Audio;
using cli_test::read_audio;
using cli_test::Reference;
using cli_test::RenderSetup;
using cli_test::run_sbhost;
using cli_test::ScratchDir;

using cli_test::INPUT_FRAMES;
using cli_test::WAV_FLOAT;

// A case says the same thing twice: `args` as a user types it, and `setup` as the calls Reference
// makes. The test renders both ways, so a change to one must be matched in the other.
struct RenderCase {
  const char* name;
  int channels;
  int rate;
  int input_format;
  std::vector<std::string> args;
  RenderSetup setup;  // what the args mean, by index
  std::string note;   // what the tool says on standard error
};

// GoogleTest finds this overload by the argument's type and prints the case's name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class RenderTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderTest, OutputMatchesTheHostLibraryBitForBit) {
  const RenderCase& c = GetParam();
  const ScratchDir dir;
  // The signal is the same on every run, so a failure can be repeated. The input goes through a
  // file in the case's own encoding, and a 16 bit file rounds the samples on the way.
  Audio input{c.channels, c.rate, c.input_format, cli_test::test_signal(INPUT_FRAMES, c.channels, 7)};
  cli_test::write_audio(dir / "in.wav", input);
  // What the tool reads from the file is what the reference must get.
  input = read_audio(dir / "in.wav");

  std::vector<std::string> args{"render", "-i", "in.wav", "-o", "out.wav"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const auto result = run_sbhost(args, dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  // Standard error must equal the note exactly, not merely contain it. An unexpected warning
  // therefore fails the cases whose note is empty.
  EXPECT_EQ(result.err, c.note);
  // The count is that of the input alone: it stays 10007 in the cases with a preroll, whose frames
  // are discarded.
  EXPECT_NE(result.out.find("done     10007 frames"), std::string::npos) << result.out;

  const Audio output = read_audio(dir / "out.wav");
  // The output is stereo float whatever the input is: the mono 16 bit case also expects two
  // channels and the default encoding. Only the sample rate follows the input.
  EXPECT_EQ(output.channels, 2);
  EXPECT_EQ(output.rate, c.rate);
  EXPECT_EQ(output.format, WAV_FLOAT);
  Reference reference(c.setup, c.channels, c.rate);
  // The whole input goes in with one call, so the blocks are cut from its first frame on. At block
  // 300 that is 33 full blocks and a last one of 107 frames.
  const std::vector<float> expected = reference.process(input.samples.data(), input.frames());
  EXPECT_EQ(cli_test::first_bit_difference(output.samples, expected), "");
  // The exact list shows that a finished render leaves no temporary file next to its output.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

// Used in the expected settings, where the command line says 0.5.
const float SWEEP_MIX = 0.5F;

// The braces of `setup` are block, adding, program, parameters and preroll, by position. Indexes
// match the titles in `args`: 0 is sin min, 1 sin max, 2 sin mode, 3 sin freq, 4 sin mix and 5
// 24dB boost. Titles are accepted in any case and with blanks around them. A setting given twice
// stays twice in the list, as both are sent in order. Programs count from 0, so "Init 4" is 3. The
// longest preroll, 18522000 frames, is 420 s at 44100 Hz, above 2^24 = 16777216.
INSTANTIATE_TEST_SUITE_P(
    Renders, RenderTest,
    ::testing::Values(
        RenderCase{"Defaults", 2, 44100, WAV_FLOAT, {}, {}, ""},
        RenderCase{"SweptOneFrameBlocks",
                   2,
                   44100,
                   WAV_FLOAT,
                   {"--set", "sin mix=0.5", "--set", "Sin Mode=1", "--set", "sin freq=1", "--block", "1"},
                   {1, false, 0, {{4, SWEEP_MIX}, {2, 1.0F}, {3, 1.0F}}},
                   ""},
        RenderCase{"IndexAndBlanksBlockAboveLength",
                   2,
                   44100,
                   WAV_FLOAT,
                   {"--set", "4=0.3", "--set", "  SIN FREQ  = 0.7 ", "--block", "65536"},
                   {65536, false, 0, {{4, 0.3F}, {3, 0.7F}}},
                   ""},
        RenderCase{"MonoPcmInputAt48k",
                   1,
                   48000,
                   SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                   {"--set", "24db boost=0.25", "--set", "sin mix=-0.2", "--block", "333"},
                   {333, false, 0, {{5, 0.25F}, {4, -0.2F}}},
                   "sbhost: channels: the mono input feeds both inputs of the plug-in; the output has the plug-in's 2 "
                   "channels\nsbhost: warning: --set \"sin mix=-0.2\": -0.2 is outside 0–1, the range of a "
                   "parameter's value; it is sent as given\n"},
        RenderCase{
            "AddingWithProgram",
            2,
            44100,
            WAV_FLOAT,
            {"--adding", "--program", "Init 4", "--set", "sin mix=0.7", "--set", "sin mix=0.9", "--block", "100"},
            {100, true, 3, {{4, 0.7F}, {4, 0.9F}}},
            ""},
        RenderCase{
            "LastSettingWinsAndValuesAreNotClamped",
            2,
            44100,
            WAV_FLOAT,
            {"--set", "0=0.9", "--set", "1=0.1", "--set", "sin mode=0.75", "--set", "sin mix=3.5", "--program", "15"},
            {512, false, 15, {{0, 0.9F}, {1, 0.1F}, {2, 0.75F}, {4, 3.5F}}},
            "sbhost: warning: --set \"sin mix=3.5\": 3.5 is outside 0–1, the range of a parameter's value; it is sent "
            "as given\n"},
        // The preroll's blocks end inside a block of the input.
        RenderCase{"FixedAfterPrerollAcrossBlocks",
                   2,
                   44100,
                   WAV_FLOAT,
                   {"--set", "sin mix=0.5", "--preroll", "1000", "--block", "300"},
                   {300, false, 0, {{4, 0.5F}}, 1000},
                   ""},
        RenderCase{"SweptAddingAfterPreroll",
                   1,
                   44100,
                   WAV_FLOAT,
                   {"--adding", "--set", "sin mix=0.5", "--set", "sin mode=1", "--preroll", " 3824 "},
                   {512, true, 0, {{4, 0.5F}, {2, 1.0F}}, 3824},
                   "sbhost: channels: the mono input feeds both inputs of the plug-in; the output has the plug-in's 2 "
                   "channels\n"},
        // Float output, bit for bit, past 2^24 frames (7 minutes), where a
        // frame count kept in single precision would lose frames; swept with
        // the bounds crossed, which the effect separates as it goes.
        RenderCase{"SweptCrossedBoundsPastTwoToThe24Frames",
                   2,
                   44100,
                   WAV_FLOAT,
                   {"--set", "sin mix=0.6", "--set", "sin mode=1", "--set", "sin min=0.4", "--set", "sin max=0.2",
                    "--set", "sin freq=0.9", "--preroll", "18522000"},
                   {512, false, 0, {{4, 0.6F}, {2, 1.0F}, {0, 0.4F}, {1, 0.2F}, {3, 0.9F}}, 18522000},
                   ""}),
    [](const ::testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

TEST(RenderReport, TellsWhatItDid) {
  const ScratchDir dir;
  // With no -i the tool renders its demo signal, which fixes the length and the rate expected
  // below.
  const auto result = run_sbhost(
      {"render", "-o", "out.wav", "--program", "2", "--set", "sin mix=0.5", "--block", "64", "--preroll", "100"},
      dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  // The program and the parameter as the plug-in now shows them.
  EXPECT_NE(result.out.find("program  2 \"Init 3\"\n"), std::string::npos) << result.out;
  // The parameter was typed in lower case, but the report shows the title, the value sent and the
  // plug-in's own text with its unit.
  EXPECT_NE(result.out.find("set      Sin Mix = 0.5: 50 [%]\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("2 channels, block 64, replacing\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("preroll  100 frames of silence processed first, their output discarded\n"),
            std::string::npos)
      << result.out;
  // 396900 frames at 44100 Hz are 9 s; the 100 preroll frames are not counted. The elapsed time
  // after it varies from run to run, so the checks stop before the number.
  EXPECT_NE(result.out.find("done     396900 frames, 9.000 s of audio in "), std::string::npos) << result.out;
  // The time is the whole run's, and says so.
  EXPECT_NE(result.out.find(" s, start to finish: "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("x realtime\n"), std::string::npos) << result.out;
}

// The plan printed without a render is the announcement of the render.
TEST(DryRun, PrintsWhatTheRenderWouldAnnounceAndWritesNothing) {
  const ScratchDir dir;
  // Both runs share this list, so that the only difference between them is --dry-run.
  const std::vector<std::string> args{
      "render",  "-o", "out.wav",   "--program", "2", "--set", "sin mix=0.5", "--automate", "sin freq=0:0.1,4.5:0.9",
      "--block", "64", "--preroll", "100"};
  std::vector<std::string> dry = args;
  dry.emplace_back("--dry-run");
  const auto plan = run_sbhost(dry, dir.path());
  ASSERT_EQ(plan.status, 0) << plan.err;
  // Checked before the real render, which puts out.wav into the same folder.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
  EXPECT_EQ(plan.err, "");

  const auto render = run_sbhost(args, dir.path());
  ASSERT_EQ(render.status, 0) << render.err;
  // The render's output is cut where its closing report starts. What comes before must equal the
  // plan character for character, so a line added to one of them must be added to the other.
  EXPECT_EQ(plan.out, render.out.substr(0, render.out.find("done     ")));
  EXPECT_NE(plan.out.find("set      Sin Mix = 0.5: 50 [%]\n"), std::string::npos) << plan.out;
  EXPECT_NE(plan.out.find("automate Sin Freq linear, 2 points: 0.1 ("), std::string::npos) << plan.out;
}

// A time in seconds is the nearest frame: 0.7 s at 44.1 kHz is frame
// 30870, where cutting 30869.999... would give 30869; so are the same
// times with a frame's error either way, and the tail.
TEST(DryRun, SecondsAreTheNearestFrame) {
  const ScratchDir dir;
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // tool starts.
  std::ofstream(dir / "moves.json") << R"({"parameters": [{"parameter": "sin freq", "points": [
      {"time": 0.7, "value": 0.2}, {"time": 2.3, "value": 0.4}]}], "program": {"time": 0.7, "program": 3}})";
  const auto result = run_sbhost({"render", "--dry-run", "--json", "-o", "out.wav", "--automate",
                                  "sin mix=0.7:0.5,1.1:1", "--automation", "moves.json", "--tail", "0.7"},
                                 dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  const nlohmann::json plan = nlohmann::json::parse(result.out);
  // The tail is converted by the same rule as the points: 0.7 s × 44100 gives 30870, not 30869.
  EXPECT_EQ(plan.at("tail_frames"), 30870);
  const nlohmann::json& automation = plan.at("automation");
  EXPECT_EQ(automation.at("program_change").at("frame"), 30870);
  // Collects the points of all lanes in the order of the plan: first sin freq with 0.7 s and 2.3 s
  // from the JSON file, then sin mix with 0.7 s and 1.1 s from the command line.
  std::vector<std::int64_t> frames;
  for (const nlohmann::json& lane : automation.at("lanes")) {
    for (const nlohmann::json& point : lane.at("points")) {
      frames.push_back(point.at("frame"));
    }
  }
  // 1.1 s is 48510.000000000007, 2.3 s 101429.99999999999 frames.
  EXPECT_EQ(frames, (std::vector<std::int64_t>{30870, 101430, 30870, 48510})) << automation.dump();
}

TEST(DryRun, JsonHoldsThePlan) {
  const ScratchDir dir;
  // Mono at 48000 Hz, so that times converted at the demo's 44100 Hz would give other frame
  // numbers than those expected below.
  cli_test::write_audio(dir / "in.wav", {1, 48000, WAV_FLOAT, cli_test::test_signal(4800, 1, 3)});
  const auto result = run_sbhost(
      {"render", "-i", "in.wav", "-o", "out.flac", "--program", "Init 3", "--set", "sin mix=0.5", "--set", "0=0.25",
       "--automate", "sin mode=step,0:0,0.05:1", "--tail", "0.5", "--preroll", "100", "--dry-run", "--json"},
      dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.wav"});
  const nlohmann::json plan = nlohmann::json::parse(result.out);
  EXPECT_EQ(plan.at("plugin").at("unique_id"), "Rv52");
  EXPECT_EQ(plan.at("input").at("channels"), 1);
  EXPECT_EQ(plan.at("input").at("rate"), 48000);
  EXPECT_EQ(plan.at("input").at("frames"), 4800);
  // The program was given by name; the plan must hold both the index it was resolved to and the
  // name.
  EXPECT_EQ(plan.at("program"), (nlohmann::json{{"index", 2}, {"name", "Init 3"}}));
  ASSERT_EQ(plan.at("settings").size(), 2U);
  // The settings keep the order of the command line, index 4 before index 0, and are not sorted.
  EXPECT_EQ(plan.at("settings").at(0).at("index"), 4);
  EXPECT_EQ(plan.at("settings").at(0).at("value"), 0.5);
  EXPECT_EQ(plan.at("settings").at(0).at("text"), "50");
  EXPECT_EQ(plan.at("settings").at(1).at("index"), 0);
  const nlohmann::json& lane = plan.at("automation").at("lanes").at(0);
  EXPECT_EQ(lane.at("index"), 2);
  EXPECT_EQ(lane.at("interpolation"), "step");
  // 0.05 s at the input's 48000 Hz is frame 2400.
  EXPECT_EQ(lane.at("points"), (nlohmann::json{{{"frame", 0}, {"value", 0}}, {{"frame", 2400}, {"value", 1}}}));
  // Which input channel feeds each of the plug-in's two inputs: both take channel 0 of the mono
  // file.
  EXPECT_EQ(plan.at("channels").at("input_source"), (nlohmann::json{0, 0}));
  // 0.5 s × 48000 = 24000 frames.
  EXPECT_EQ(plan.at("tail_frames"), 24000);
  EXPECT_EQ(plan.at("preroll_frames"), 100);
  // The block size and the processing mode were not given, so these two are the defaults, and the
  // plan must state them all the same.
  EXPECT_EQ(plan.at("block"), 512);
  EXPECT_EQ(plan.at("processing"), "replacing");
  EXPECT_EQ(plan.at("output").at("path"), "out.flac");
}

// Without an input the tool renders its demo; the plug-in is found from the
// tool's own place although the working folder holds nothing.
TEST(DemoRender, IsTheDemoSignalThroughThePlugin) {
  const ScratchDir dir;
  const auto result = run_sbhost({"render", "-o", "demo.wav", "--set", "sin mix=0.5"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  const Audio output = read_audio(dir / "demo.wav");
  ASSERT_EQ(output.channels, 2);
  EXPECT_EQ(output.rate, sbhost::DEMO_RATE);
  ASSERT_EQ(output.frames(), sbhost::DEMO_FRAMES);

  // Two samples for each frame, since demo_frames writes interleaved stereo.
  std::vector<float> demo(static_cast<std::size_t>(sbhost::DEMO_FRAMES) * 2);
  sbhost::demo_frames(0, sbhost::DEMO_FRAMES, demo.data());
  // The 512 here must be the tool's default block, because the command line gives no --block.
  Reference reference({512, false, 0, {{4, 0.5F}}}, 2, sbhost::DEMO_RATE);
  EXPECT_EQ(cli_test::first_bit_difference(output.samples, reference.process(demo.data(), sbhost::DEMO_FRAMES)), "");

  // Loud enough to hear, and not clipped even with the modulation added.
  float peak = 0.0F;
  for (const float sample : output.samples) {
    peak = std::max(peak, std::fabs(sample));
  }
  EXPECT_GT(peak, 0.25F);
  EXPECT_LT(peak, 1.0F);
  // The two channels are not copies of each other.
  bool channels_differ = false;
  // Looks at the demo itself, not at the output, and walks it in left and right pairs. One
  // differing pair is enough, and the flag stays set from then on.
  for (std::size_t i = 0; i + 1 < demo.size(); i += 2) {
    channels_differ = channels_differ || demo[i] != demo[i + 1];
  }
  EXPECT_TRUE(channels_differ);
}

TEST(DemoSignal, IsTheSameWhateverTheChunks) {
  // Starting at frame 100000 also shows that the signal can be made from the middle without the
  // frames before it.
  std::vector<float> whole(std::size_t{2000} * 2);
  sbhost::demo_frames(100000, 2000, whole.data());
  std::vector<float> pieces(whole.size());
  sbhost::demo_frames(100000, 7, pieces.data());
  // The second piece starts where the first ended: frame 100007, with 2000 - 7 = 1993 frames left.
  // In the buffer that is 7 × 2 = 14 samples on.
  sbhost::demo_frames(100007, 1993, pieces.data() + 14);
  EXPECT_EQ(cli_test::first_bit_difference(pieces, whole), "");
}

// `format` is the word given to --format, and `expected_format` is the libsndfile code that must
// come back for the container and the encoding together.
struct EncodingCase {
  const char* name;
  const char* file;
  const char* format;
  int expected_format;
  float step;  // one step of the encoding, in full scale
};

void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

class EncodingTest : public ::testing::TestWithParam<EncodingCase> {};

// Integer encodings hold samples beyond full scale at full scale: a boost of
// 16 drives most of the test signal there.
TEST_P(EncodingTest, WritesTheEncodingAndClipsInsteadOfWrapping) {
  const EncodingCase& c = GetParam();
  const ScratchDir dir;
  // The input is float, so the only rounding and clipping in the comparison comes from writing the
  // output.
  const Audio input{2, 44100, WAV_FLOAT, cli_test::test_signal(INPUT_FRAMES, 2, 11)};
  cli_test::write_audio(dir / "in.wav", input);
  const auto result =
      run_sbhost({"render", "-i", "in.wav", "-o", c.file, "--format", c.format, "--set", "24dB Boost=1"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  const Audio output = read_audio(dir / c.file);
  EXPECT_EQ(output.format, c.expected_format);
  // Index 5 at 1.0 is the "24dB Boost=1" of the command line, and 512 is the default block. The
  // reference gives the samples before any encoding.
  Reference reference({512, false, 0, {{5, 1.0F}}}, 2, 44100);
  const std::vector<float> expected = reference.process(input.samples.data(), input.frames());
  ASSERT_EQ(output.samples.size(), expected.size());
  std::size_t clipped = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // What an integer file should hold: the reference limited to full scale. A sample of 1.2 that
    // wrapped would come back negative, far more than one step away. One step of tolerance is
    // needed even for a clipped sample, because the highest 16 bit value is 32767/32768 and not 1.
    const float held = std::clamp(expected[i], -1.0F, 1.0F);
    clipped += held != expected[i] ? 1 : 0;
    ASSERT_NEAR(output.samples[i], held, c.step) << "sample " << i << ", unclipped " << expected[i];
  }
  // Guards the test itself: unless more than half of the samples exceed full scale, the check on
  // clipping would prove little.
  EXPECT_GT(clipped, expected.size() / 2);
}

// A step is one over 2^15, 2^23 or 2^31 for 16, 24 and 32 bits. "out.AIFF" also shows that the
// extension is recognised in upper case.
INSTANTIATE_TEST_SUITE_P(
    Encodings, EncodingTest,
    ::testing::Values(EncodingCase{"Pcm16Wav", "out.wav", "pcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0F / 32768},
                      EncodingCase{"Pcm24Wav", "out.wav", "pcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1.0F / 8388608},
                      EncodingCase{"Pcm16Flac", "out.flac", "pcm16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1.0F / 32768},
                      EncodingCase{"Pcm24Aiff", "out.AIFF", "pcm24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1.0F / 8388608},
                      EncodingCase{"Pcm32Wav", "out.wav", "pcm32", SF_FORMAT_WAV | SF_FORMAT_PCM_32,
                                   1.0F / 2147483648.0F}),
    [](const ::testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.name); });

// --format same: each input's encoding where the output's container holds
// it, else the container's default with a note; the samples are the
// render's as any other encoding's.
TEST(RenderEncoding, SameKeepsTheInputsEncodingWhereTheOutputHoldsIt) {
  const ScratchDir dir;
  // The rows without a note are inputs whose encoding the output's container can hold. The others
  // name the encoding that is written instead, and why.
  const struct {
    const char* output;
    std::string note;  // the render's one line on standard error
    int input_format;  // 0: the demo signal
    int expected_format;
  } cases[] = {
      {"out.wav", "", SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"out.flac", "", SF_FORMAT_WAV | SF_FORMAT_PCM_24, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"out.wav", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"out.aif", "", SF_FORMAT_WAV | SF_FORMAT_PCM_32, SF_FORMAT_AIFF | SF_FORMAT_PCM_32},
      {"out.wav", "", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, WAV_FLOAT},
      {"out.flac",
       "--format same: FLAC (Free Lossless Audio Codec) files cannot hold the input's 32 bit float; written as 24 bit "
       "PCM",
       WAV_FLOAT, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"out.wav", "--format same: sbhost writes no Unsigned 8 bit PCM, the input's encoding; written as 32 bit float",
       SF_FORMAT_WAV | SF_FORMAT_PCM_U8, WAV_FLOAT},
      {"out.wav", "--format same: the demo signal has no encoding of its own; written as 32 bit float", 0, WAV_FLOAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected_format);
    // -q silences the ordinary report, so that a note that still appears is shown to be
    // independent of it.
    std::vector<std::string> args{"render", "-q", "-o", c.output, "--format", "same"};
    if (c.input_format != 0) {
      // The name in.audio tells nothing of the container, so the tool has to find it in the
      // contents. Each case overwrites the file of the one before.
      cli_test::write_audio(dir / "in.audio", {2, 44100, c.input_format, cli_test::test_signal(1000, 2, 5)});
      args.insert(args.end(), {"-i", "in.audio"});
    }
    const auto result = run_sbhost(args, dir.path());
    ASSERT_EQ(result.status, 0) << result.err;
    // An exact match, so a case without a note must leave standard error empty.
    EXPECT_EQ(result.err, c.note.empty() ? "" : "sbhost: note: " + c.note + "\n");
    EXPECT_EQ(read_audio(dir / c.output).format, c.expected_format);
    // Removed so that the next case cannot read an output left by this one; several rows share the
    // name out.wav.
    std::filesystem::remove(dir / c.output);
  }
}

// What `soxi FILE` writes on standard error when it succeeds; nullopt
// when soxi cannot be run.
std::optional<std::string> soxi_warnings(const std::filesystem::path& file) {
  // The pipe carries only the child's standard error. Its standard output goes to /dev/null, so
  // the file's description does not mix with the warnings.
  std::array<int, 2> errors{};
  if (pipe(errors.data()) != 0) {
    return std::nullopt;
  }
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(errors[1], STDERR_FILENO);
    // Looks soxi up on the PATH and returns only if it cannot be started; 127 on the next line
    // passes that on to the parent.
    execlp("soxi", "soxi", file.c_str(), nullptr);
    _exit(127);
  }
  // The parent must give up its own writing end, or the loop below would never see the end of the
  // pipe.
  close(errors[1]);
  std::string text;
  std::array<char, 256> buffer{};
  // Reads to the end before waiting. The other way round, soxi could block on a full pipe while
  // the test waits for it to exit.
  for (ssize_t got = 0; (got = read(errors[0], buffer.data(), buffer.size())) > 0;) {
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  close(errors[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A failed fork also arrives here: the pipe is then empty and waitpid has filled in nothing, so
  // `child` is tested before the status.
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) == 127) {
    return std::nullopt;
  }
  // soxi was started but did not like the file: the test fails here, yet the text is still
  // returned for the caller to compare.
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  return text;
}

// sox reads the float WAV files sbhost writes without a warning of a
// damaged header, and the samples are where libsndfile put them.
TEST(RenderEncoding, FloatWavIsReadBySoxWithoutAWarning) {
  const ScratchDir dir;
  const Audio input{2, 44100, WAV_FLOAT, cli_test::test_signal(INPUT_FRAMES, 2, 3)};
  cli_test::write_audio(dir / "in.wav", input);
  ASSERT_EQ(run_sbhost({"render", "-q", "-i", "in.wav", "-o", "out.wav"}, dir.path()).status, 0);
  const Audio output = read_audio(dir / "out.wav");
  EXPECT_EQ(output.format, WAV_FLOAT);
  // The plug-in starts with its mix off: the output is the input.
  EXPECT_EQ(cli_test::first_bit_difference(output.samples, read_audio(dir / "in.wav").samples), "");
  const std::optional<std::string> warnings = soxi_warnings(dir / "out.wav");
  // The skip comes after the checks through libsndfile, so these still count on a machine without
  // sox.
  if (!warnings) {
    GTEST_SKIP() << "sox is not installed";
  }
  EXPECT_EQ(*warnings, "");
}

// Inputs that must be refused, made once for all error cases.
class InputFiles {
 public:
  // The files have to outlast single tests, as the table of error cases holds their paths. None of
  // them may be changed by a test, since all cases share them.
  InputFiles() {
    cli_test::write_audio(dir_ / "stereo.wav", {2, 44100, WAV_FLOAT, std::vector<float>(200, 0.25F)});
    // Has the marks of a WAV file at its start but nothing valid after them, so it gets past a
    // look at the first bytes and must fail in the reading.
    std::ofstream(dir_ / "garbage.wav") << "RIFF....WAVEnot a wave file at all";
    std::ofstream(dir_ / "text.txt") << "plain text\n";
    std::ofstream(dir_ / "program-17.json") << R"({"program": {"time": 1, "program": "Init 17"}})";
    // Beyond the ±4 at which the crash_on_loud fixture crashes.
    cli_test::write_audio(dir_ / "loud.wav", {2, 44100, WAV_FLOAT, std::vector<float>(20000, 8.0F)});
  }
  // Gives the full path, because each error case runs the tool in a different, empty folder of its
  // own.
  [[nodiscard]] std::string operator()(const char* name) const { return (dir_ / name).string(); }

 private:
  ScratchDir dir_;
};

const InputFiles& inputs() {
  // Built on the first call and kept until the process ends, when the ScratchDir inside removes
  // the files.
  static const InputFiles files;
  return files;
}

// `message` is a fragment. It leaves out what differs between machines, such as the scratch
// folder's name or the loader's own words.
struct ErrorCase {
  const char* name;
  std::vector<std::string> args;  // after "render -o out.wav"
  std::string message;            // part of the one-line message
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// The plug-in's last parameter index and the one past it, as a user types them.
const std::string LAST_INDEX = std::to_string(sine_boost::PARAM_COUNT - 1);
// Both are derived from the parameter count, so the cases at the upper bound move with it when a
// parameter is added.
const std::string PAST_THE_END = std::to_string(sine_boost::PARAM_COUNT);

class RenderErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// A refusal has one shape: status 2, one line that starts with the tool's name and "error", and an
// empty folder. Status 2 also tells a refusal from a crash of the tool, which run_sbhost reports
// as 128 plus the signal.
TEST_P(RenderErrorTest, SaysWhyAndLeavesNoFile) {
  const ErrorCase& c = GetParam();
  const ScratchDir dir;
  std::vector<std::string> args{"render", "-o", (dir / "out.wav").string()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const auto result = run_sbhost(args, dir.path());
  EXPECT_EQ(result.status, 2);
  // Searching backwards from position 0 can match only at position 0, so this asks whether the
  // text starts with the prefix.
  EXPECT_EQ(result.err.rfind("sbhost: error: ", 0), 0U) << result.err;
  EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  // Exactly one newline means that the message was neither split nor followed by usage text.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{}) << "no output and no temporary file";
}

// Several rows sit just past a limit that other tests reach: block 65537 after 65536, program 16
// after 15. The preroll ends at 2147483647, so 2147483648 is refused, and 1e39 is a valid double
// but too large for a float. Times given to --automate are shown in frames at the demo's rate, so
// 1 s is 44100 and 2 s is 88200. "4=0:0" repeats "sin mix=0:1" under its index, which is noticed
// only once both names are resolved.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RenderErrorTest,
    ::testing::Values(
        ErrorCase{"MissingPlugin", {"--plugin", "/nonexistent/sine_boost.so"}, "plug-in not found: /nonexistent/"},
        ErrorCase{"PluginIsText", {"--plugin", inputs()("text.txt")}, "cannot load "},
        ErrorCase{"PluginIsFolder", {"--plugin", "/tmp"}, "is a directory, not a library"},
        ErrorCase{
            "NoEntry", {"--plugin", SB_NO_MAIN_PATH}, "is not a plug-in: it exports neither VSTPluginMain nor main"},
        ErrorCase{"MainAnswersNull", {"--plugin", SB_NULL_MAIN_PATH}, "is not a plug-in: its entry answered null"},
        ErrorCase{"WrongMagic", {"--plugin", SB_BAD_MAGIC_PATH}, "is not a plug-in: its record has the wrong magic"},
        ErrorCase{"MissingInput", {"-i", "/nonexistent/in.wav"}, "audio file not found: /nonexistent/in.wav"},
        ErrorCase{"DamagedInput", {"-i", inputs()("garbage.wav")}, "garbage.wav as audio: "},
        ErrorCase{"TextInput", {"-i", inputs()("text.txt")}, "text.txt as audio: "},
        ErrorCase{"InputIsFolder", {"-i", "/tmp"}, "/tmp is a directory, not an audio file"},
        ErrorCase{"EmptyInputName", {"-i", ""}, "-i names no file; leave -i out to render the demo signal"},
        ErrorCase{"UnknownTitle",
                  {"--set", "sin foo=0.5"},
                  R"(unknown parameter "sin foo"; give an index from 0 to )" + LAST_INDEX +
                      R"( or a title (closest: "Sin Min", "Sin Max", "Sin Mode"))"},
        ErrorCase{"TailNegative", {"--tail", "-1"}, R"(--tail "-1" is not a number of seconds from 0 to 3600)"},
        ErrorCase{"TailNotANumber", {"--tail", "long"}, R"(--tail "long")"},
        ErrorCase{"IndexPastTheEnd", {"--set", PAST_THE_END + "=0.5"}, R"(unknown parameter ")" + PAST_THE_END + "\""},
        ErrorCase{"NegativeIndex", {"--set", "-1=0.5"}, R"(unknown parameter "-1")"},
        ErrorCase{"NoEquals", {"--set", "sin mix"}, R"(--set "sin mix" is not PARAM=VALUE)"},
        ErrorCase{"NoName", {"--set", "=0.5"}, R"(--set "=0.5" is not PARAM=VALUE)"},
        ErrorCase{"ValueNotANumber", {"--set", "sin mix=loud"}, R"("loud" is not a number)"},
        ErrorCase{"ValueWithTrailingText", {"--set", "sin mix=0.5dB"}, R"("0.5dB" is not a number)"},
        ErrorCase{"EmptyValue", {"--set", "sin mix="}, R"("" is not a number)"},
        ErrorCase{"ValueNaN", {"--set", "sin mix=nan"}, R"("nan" is not a number)"},
        ErrorCase{"ValueBeyondFloat", {"--set", "sin mix=1e39"}, "beyond the range of a 32-bit float"},
        ErrorCase{"ProgramPastTheEnd", {"--program", "16"}, R"(unknown program "16": give 0 to 15)"},
        ErrorCase{"NegativeProgram", {"--program", "-1"}, R"(unknown program "-1")"},
        ErrorCase{"UnknownProgramName", {"--program", "Init 17"}, R"(unknown program "Init 17")"},
        ErrorCase{"BlockZero", {"--block", "0"}, R"(block size "0" is not a whole number from 1 to 65536)"},
        ErrorCase{"BlockTooLarge", {"--block", "65537"}, R"(block size "65537")"},
        ErrorCase{"BlockNegative", {"--block", "-512"}, R"(block size "-512")"},
        ErrorCase{"BlockNotANumber", {"--block", "big"}, R"(block size "big")"},
        ErrorCase{"PrerollNegative", {"--preroll", "-1"}, R"(preroll "-1" is not a whole number from 0 to 2147483647)"},
        ErrorCase{"PrerollPastTheCounter", {"--preroll", "2147483648"}, R"(preroll "2147483648")"},
        ErrorCase{"PrerollNotANumber", {"--preroll", "2s"}, R"(preroll "2s")"},
        ErrorCase{"UnknownEncoding", {"--format", "mp3"}, R"(unknown --format "mp3": use float, pcm16 or pcm24)"},
        ErrorCase{"UnknownOption", {"--gain", "2"}, "--gain"},
        ErrorCase{"AutomateTimesDecrease",
                  {"--automate", "sin mix=2:0,1:1"},
                  R"(--automate "sin mix=2:0,1:1": times do not increase: "1" (frame 44100) after "2" (frame 88200))"},
        ErrorCase{"AutomateUnknownParameter",
                  {"--automate", "sin mox=0:1"},
                  R"(--automate "sin mox=0:1": unknown parameter "sin mox"; give an index from 0 to )" + LAST_INDEX +
                      " or a title (closest: "},
        ErrorCase{"AutomateValueNotANumber", {"--automate", "sin mix=0:high"}, R"("high" is not a number)"},
        ErrorCase{"AutomateParameterTwice",
                  {"--automate", "sin mix=0:1", "--automate", "4=0:0"},
                  "parameter 4 is automated already"},
        ErrorCase{"AutomationUnknownProgram",
                  {"--automation", inputs()("program-17.json")},
                  R"(program-17.json: program: unknown program "Init 17")"},
        ErrorCase{"AutomationFileMissing",
                  {"--automation", "/nonexistent/moves.json"},
                  "cannot read --automation file /nonexistent/moves.json"},
        ErrorCase{"AutomationNotJson", {"--automation", inputs()("text.txt")}, "text.txt: not valid JSON: "},
        // Reported as a batch reports a crashed file, the output removed.
        ErrorCase{"PluginCrashesWhenLoaded",
                  {"--plugin", cli_test::fixture("crash")},
                  ") during reading the plug-in; nothing written"},
        ErrorCase{"PluginCrashesWhileProcessing",
                  {"--plugin", cli_test::fixture("crash_on_loud"), "-i", inputs()("loud.wav")},
                  ") during processing; nothing written"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Values outside 0-1 are sent as given (the render table shows 3.5 goes
// through bit for bit) and warned about once each, with the percentage's
// reading only where the plug-in's text at that fraction confirms it.
TEST(RenderValues, OutsideZeroToOneAreWarnedOnceWithTheLikelyReading) {
  const ScratchDir dir;
  // Both points lie outside the range, yet the file may be warned about only once, and the warning
  // names the first of them, -1.
  std::ofstream(dir / "moves.json") << R"({"parameters": [{"parameter": "sin mix", "points": [
      {"time": 0, "value": -1}, {"time": 1, "value": 2}]}]})";
  // Where a lane has several values out of range, such as 50 and 80, the expected text names the
  // first and the count below allows no second line.
  const struct {
    std::vector<std::string> args;
    std::string warning;  // the one warning line expected, "" for none
  } cases[] = {
      {{"--set", "sin mix=50"}, R"(--set "sin mix=50": 50 is outside 0–1: 0.5 would be 50 % here)"},
      {{"--set", "sin mix=1.5"}, R"(--set "sin mix=1.5": 1.5 is outside 0–1, the range of a parameter's value)"},
      // A value in hertz, not percent: only the range.
      {{"--set", "sin freq=30"}, R"(--set "sin freq=30": 30 is outside 0–1, the range)"},
      {{"--set", "sin mix=1", "--set", "sin mix=0"}, ""},
      {{"--automate", "sin mix=0:0,1:50,2:80"},
       R"(--automate "sin mix=0:0,1:50,2:80": 50 is outside 0–1: 0.5 would be 50 % here)"},
      {{"--automation", "moves.json"}, "moves.json: parameters[0]: -1 is outside 0–1, the range"},
  };
  for (const auto& c : cases) {
    // A dry run lists its warnings on standard output as part of the plan, so the loop searches
    // `out`. The render at the end has them on standard error.
    std::vector<std::string> args{"render", "--dry-run", "-o", "out.wav"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = run_sbhost(args, dir.path());
    SCOPED_TRACE(args.back());
    ASSERT_EQ(result.status, 0) << result.err;
    int warnings = 0;
    // The newline put in front lets a warning on the very first line match the same pattern as the
    // others.
    const std::string text = "\n" + result.out;
    for (auto at = text.find("\nwarning  "); at != std::string::npos; at = text.find("\nwarning  ", at + 1)) {
      ++warnings;
    }
    // The number is checked apart from the wording, so a repeated warning fails even when its text
    // is right.
    EXPECT_EQ(warnings, c.warning.empty() ? 0 : 1) << result.out;
    if (!c.warning.empty()) {
      EXPECT_NE(result.out.find("warning  " + c.warning), std::string::npos) << result.out;
    }
  }
  // A render says it once on standard error, quiet or not, and sends it.
  const auto result = run_sbhost({"render", "-q", "-o", "out.wav", "--set", "sin mix=50"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  // Compared whole, to show that -q suppresses the report but not the warning, and that the
  // warning comes only once.
  EXPECT_EQ(result.err, "sbhost: warning: --set \"sin mix=50\": 50 is outside 0–1: 0.5 would be 50 % here\n");
}

TEST(RenderErrors, OutputNamesThatCannotBeWritten) {
  const ScratchDir dir;
  // The name has a valid extension, so nothing but its being a directory can cause the refusal.
  std::filesystem::create_directory(dir / "folder.wav");
  // The rows cover a folder that does not exist, an extension the tool does not know, a name with
  // none, an encoding the container cannot hold, and a directory in the output's place.
  const struct {
    std::string output;
    std::string message;
    std::vector<std::string> args;
  } cases[] = {
      {(dir / "missing" / "out.wav").string(), "cannot write in the folder ", {}},
      {(dir / "out.ogg").string(), "cannot tell the output format from the name ", {}},
      {(dir / "noextension").string(), "use a name ending in .wav, .flac, .aif or .aiff", {}},
      {(dir / "out.flac").string(), "files cannot hold --format float audio", {"--format", "float"}},
      {(dir / "folder.wav").string(), "it is a directory", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"render", "-o", c.output};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = run_sbhost(args, dir.path());
    EXPECT_EQ(result.status, 2) << c.output;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // The same folder serves all rows, so this also shows that no case left something for the
    // next, and that the folder "missing" was not created.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"folder.wav"}) << c.output;
    // A temporary file could also have been put inside the directory named as the output.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder.wav")) << c.output;
  }
}

TEST(RenderErrors, AFailedRenderLeavesAnExistingOutputAsItWas) {
  const ScratchDir dir;
  // Text, not audio, so that any write by the tool would show at once in the comparison below.
  std::ofstream(dir / "out.wav") << "the previous render";
  // "half" is not a number, so the command is refused although its output name could be written.
  const auto result = run_sbhost({"render", "-o", "out.wav", "--set", "sin mix=half"}, dir.path());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(cli_test::read_text(dir / "out.wav"), "the previous render");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});
}

TEST(RenderOutput, ReplacesAnExistingFileWithPlainPermissions) {
  const ScratchDir dir;
  std::ofstream(dir / "out.wav") << "the previous render";
  const auto result = run_sbhost({"render", "-o", "out.wav"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  // The old content was no audio at all, so reading the demo's full length back proves that the
  // file was replaced and not added to.
  EXPECT_EQ(read_audio(dir / "out.wav").frames(), sbhost::DEMO_FRAMES);
  // Not the owner-only mode of a temporary file.
  const auto permissions = std::filesystem::status(dir / "out.wav").permissions();
  EXPECT_NE(permissions & std::filesystem::perms::others_read, std::filesystem::perms::none);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});
}

// The statuses "N: ..." that `text` names, in order.
std::vector<int> statuses_in(const std::string& text) {
  std::vector<int> found;
  // One digit followed by a colon and a blank, at the start of the text or after a blank or
  // semicolon. "0: same; 1: differs" gives 0 and 1. In "10: " the 0 follows another digit, so it
  // is not taken for a status.
  const std::regex status(R"((?:^|[ ;])(\d): )");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), status); it != std::sregex_iterator(); ++it) {
    found.push_back(std::stoi((*it)[1]));
  }
  return found;
}

// The manual's EXIT STATUS gives each command's statuses; the foot of the
// command's help is what the tool says of itself. They must agree, and
// every command the help lists must be in the manual.
TEST(ManPage, ExitStatusAgreesWithEachCommandsHelp) {
#ifndef SB_MAN_PAGE_PATH
  GTEST_SKIP() << "no manual page in this build (help2man is not installed)";
#else
  std::ifstream page(SB_MAN_PAGE_PATH);
  ASSERT_TRUE(page) << SB_MAN_PAGE_PATH;
  // Each ".B command" tag of the section, with the text up to the next tag.
  std::map<std::string, std::string> manual;
  // The page is read line by line with two pieces of state: whether the section is the right one,
  // and which command the text now belongs to. An empty `command` means that lines are dropped.
  bool in_section = false;
  std::string command;
  for (std::string line; std::getline(page, line);) {
    if (line.rfind(".SH ", 0) == 0) {
      // Any other section heading turns collecting off again, so the same tags elsewhere on the
      // page do no harm.
      in_section = line == R"(.SH "EXIT STATUS")";
      command.clear();
    } else if (in_section && (line == ".TP" || line == ".PP")) {
      // A new tag or paragraph ends the text of the command before it, so what follows is not
      // added to the wrong entry.
      command.clear();
    } else if (in_section && line.rfind(".B ", 0) == 0) {
      // Cuts off the three characters of ".B " and keeps the name.
      command = line.substr(3);
    } else if (in_section && !command.empty()) {
      // The blank put between lines matters to statuses_in: it lets a status at the start of a
      // source line be recognised.
      manual[command] += " " + line;
    }
  }
  const ScratchDir dir;
  const auto help = run_sbhost({"--help"}, dir.path());
  std::vector<std::string> commands;
  // A listed command stands after a newline and exactly two blanks, and at least two more blanks
  // separate it from its description.
  const std::regex listed(R"(\n  (\w+) {2,})");
  // Starts at the list's heading, so that the options described before it are not taken for
  // commands.
  const std::string listing = help.out.substr(help.out.find("Subcommands:"));
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), listed); it != std::sregex_iterator(); ++it) {
    commands.push_back((*it)[1]);
  }
  // Fixes the list and its order. A new subcommand has to be added here, and the loop below then
  // demands its entry in the manual.
  ASSERT_EQ(commands, (std::vector<std::string>{"info", "render", "scan", "validate", "state", "diff"})) << help.out;
  for (const std::string& name : commands) {
    SCOPED_TRACE(name);
    const auto own = run_sbhost({name, "--help"}, dir.path());
    const auto foot = own.out.find("Exit status: ");
    ASSERT_NE(foot, std::string::npos) << own.out;
    ASSERT_EQ(manual.count(name), 1U) << "EXIT STATUS does not name " << name;
    // 13 is the length of "Exit status: ", so the first status stands at the very start of the
    // remaining text.
    const std::vector<int> documented = statuses_in(own.out.substr(foot + 13));
    // Without this, two texts in which no status was recognised would count as agreeing.
    EXPECT_FALSE(documented.empty());
    EXPECT_EQ(statuses_in(manual.at(name)), documented) << manual.at(name);
  }
  // One list is also given literally, so that the help and the manual cannot both change
  // unnoticed.
  EXPECT_EQ(statuses_in(manual.at("scan")), (std::vector<int>{0, 1, 2}));
#endif
}

TEST(Version, NamesTheToolAndItsVersion) {
  const ScratchDir dir;
  const auto result = run_sbhost({"--version"}, dir.path());
  EXPECT_EQ(result.status, 0);
  // Only the name and the major version are fixed; the rest may change with a release.
  EXPECT_EQ(result.out.rfind("sbhost 1.", 0), 0U) << result.out;
}

// A slip of the subcommand's name is answered with what was most likely
// meant, before any option after it is read.
TEST(UnknownSubcommand, NamesTheClosestMatch) {
  const ScratchDir dir;
  // The rows are a missing letter, a missing letter with a capital in front, and a word too far
  // from any command, which is answered with the full list. The last one also carries an unknown
  // option, and the message must be about the subcommand all the same.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"rendr", "-o", "out.wav"}, R"(unknown subcommand "rendr"; did you mean render?)"},
      {{"Validat"}, R"(unknown subcommand "Validat"; did you mean validate?)"},
      {{"play", "--no-such-option"}, R"(unknown subcommand "play": use info, render, scan, validate, state or diff)"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(args.front());
    const auto result = run_sbhost(args, dir.path());
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "sbhost: error: " + message + " (see sbhost --help)\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
  }
}

TEST(Info, TableShowsWhatAHostSees) {
  const ScratchDir dir;
  const auto result = run_sbhost({"info"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  // Each expected line ends in a newline, so "Version     1" does not match a version 10. The
  // number of parameters is taken from the plug-in's own constant.
  for (const std::string& line :
       {std::string("Magic       VstP (0x56737450)\n"), std::string("Unique id   Rv52 (0x52763532)\n"),
        std::string("Version     1\n"), std::string("Audio       2 inputs, 2 outputs\n"),
        std::string("Flags       0x18: mono_ok, replacing_ok\n"), std::string("Programs    16 (current: 0)\n"),
        "Parameters  " + std::to_string(sine_boost::PARAM_COUNT) + "\n"}) {
    EXPECT_NE(result.out.find(line), std::string::npos) << line << " in\n" << result.out;
  }
  // Indexes are set to the right in two places, so the first has a blank in front where the last
  // has two digits.
  EXPECT_NE(result.out.find(" 0 Init 1 "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("15 Init 16\n"), std::string::npos) << result.out;
  // Columns line up: every row of the parameter table starts its title at
  // the same place as the heading.
  const auto heading = result.out.find("Title  ");
  ASSERT_NE(heading, std::string::npos);
  // The column is the distance from the newline before it, which makes rows at different places in
  // the text comparable.
  const auto column = heading - result.out.rfind('\n', heading);
  for (const char* title : {"Sin Min ", "Sin Mode ", "24dB Boost "}) {
    const auto at = result.out.find(title);
    ASSERT_NE(at, std::string::npos) << title;
    // The rows must line up although the plug-in may put a blank before a title, as in " Sin Mix",
    // which the JSON test expects unchanged.
    EXPECT_EQ(at - result.out.rfind('\n', at), column) << title;
  }
}

TEST(Info, JsonReadsBackAsTheHostLibrarySeesThePlugin) {
  const ScratchDir dir;
  const auto result = run_sbhost({"info", "--json"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  const nlohmann::json info = nlohmann::json::parse(result.out);

  // The plug-in is loaded a second time, here in the test's own process, and its answers are what
  // the JSON is compared with.
  auto effect = host::Effect::load(SB_PLUGIN_PATH);
  // The tool must report where the library really is, with links and relative parts resolved.
  EXPECT_EQ(info.at("plugin"), std::filesystem::canonical(SB_PLUGIN_PATH).string());
  EXPECT_EQ(info.at("magic"), "VstP");
  EXPECT_EQ(info.at("magic_hex"), "0x56737450");
  EXPECT_EQ(info.at("unique_id"), "Rv52");
  EXPECT_EQ(info.at("unique_id_hex"), "0x52763532");
  EXPECT_EQ(info.at("version"), 1);
  EXPECT_EQ(info.at("inputs"), 2);
  EXPECT_EQ(info.at("outputs"), 2);
  EXPECT_EQ(info.at("flags"), 0x18);
  EXPECT_EQ(info.at("flag_names"), (nlohmann::json{"mono_ok", "replacing_ok"}));
  EXPECT_EQ(info.at("initial_delay"), 0);
  EXPECT_EQ(info.at("program_count"), 16);
  EXPECT_EQ(info.at("param_count"), sine_boost::PARAM_COUNT);
  EXPECT_EQ(info.at("current_program"), 0);
  ASSERT_EQ(info.at("programs").size(), 16U);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(info.at("programs").at(i).at("index"), i);
    // Names count from 1 and indexes from 0: program 0 is "Init 1".
    EXPECT_EQ(info.at("programs").at(i).at("name"), "Init " + std::to_string(i + 1));
  }
  ASSERT_EQ(info.at("params").size(), static_cast<std::size_t>(sine_boost::PARAM_COUNT));
  for (std::int32_t i = 0; i < sine_boost::PARAM_COUNT; ++i) {
    // Every parameter is compared with the loaded plug-in and not with literals, so the loop still
    // holds when titles or start values change.
    const nlohmann::json& param = info.at("params").at(static_cast<std::size_t>(i));
    EXPECT_EQ(param.at("index"), i);
    // The texts exactly as the plug-in wrote them, blanks included.
    EXPECT_EQ(param.at("title"), effect.param_title(i));
    EXPECT_EQ(param.at("text"), effect.param_text(i));
    EXPECT_EQ(param.at("unit"), effect.param_unit(i));
    // Printed with enough digits to come back as the same float.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(param.at("value").get<float>()),
              std::bit_cast<std::uint32_t>(effect.get_param(i)))
        << i;
  }
  // One literal as well, to show that the leading blank survives; the loop alone would pass if
  // both sides had lost it.
  EXPECT_EQ(info.at("params").at(4).at("title"), " Sin Mix");
  // The shortest digits that read back as the float, not its double expansion.
  EXPECT_NE(result.out.find(R"("value": 0.1,)"), std::string::npos) << result.out;
}

// A bare file name means the file in the working folder, as for any other
// file the tool is given, not a library somewhere on the loader's path.
TEST(Info, LoadsABareFileNameFromTheWorkingFolder) {
  const ScratchDir dir;
  // The copy has a name of its own, so finding it proves that the working folder was searched and
  // not that the default plug-in was loaded.
  std::filesystem::copy_file(SB_PLUGIN_PATH, dir / "copy.so");
  const auto result = run_sbhost({"info", "--json", "--plugin", "copy.so"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(nlohmann::json::parse(result.out).at("plugin"), (dir / "copy.so").string());
}

// A bare name that is not in the working folder is looked for where scan
// looks: VST_PATH's folders, each directly and then below; the message
// names every place it looked.
TEST(Info, LooksForABareNameWhereScanLooks) {
  const ScratchDir dir;
  std::filesystem::create_directories(dir / "b" / "maker");
  std::filesystem::create_directories(dir / "work");
  std::filesystem::copy_file(SB_PLUGIN_PATH, dir / "b" / "maker" / "copy.so");
  // Folder a is never created, so the search also has to get past a missing entry and on to b. The
  // copy lies one level below b, in maker.
  const std::string vst_path = (dir / "a").string() + ":" + (dir / "b").string();
  // The tool runs in the empty folder work, so the bare name cannot be found there and the search
  // must go on.
  const auto found = run_sbhost({"info", "--json", "--plugin", "copy.so"}, dir / "work", {}, {{"VST_PATH", vst_path}});
  ASSERT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(nlohmann::json::parse(found.out).at("plugin"), (dir / "b" / "maker" / "copy.so").string());
  const auto missing = run_sbhost({"render", "--dry-run", "-o", "out.wav", "--plugin", "nosuch.so"}, dir / "work", {},
                                  {{"VST_PATH", vst_path}});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "sbhost: error: plug-in not found: nosuch.so is not in the working folder, nor in VST_PATH's "
            "folders " +
                (dir / "a").string() + ", " + (dir / "b").string() + "\n");
  // HOME points into the scratch folder, so the first two folders of the list are known and no
  // plug-in in the real home can be found by chance.
  const auto home = run_sbhost({"info", "--plugin", "nosuch.so"}, dir / "work", {},
                               {{"VST_PATH", ""}, {"HOME", (dir / "home").string()}});
  EXPECT_EQ(home.err, "sbhost: error: plug-in not found: nosuch.so is not in the working folder, nor in " +
                          (dir / "home" / ".vst").string() + ", " + (dir / "home" / ".lxvst").string() +
                          ", /usr/local/lib/vst, /usr/local/lib/lxvst, /usr/lib/vst, /usr/lib/lxvst\n");
}

TEST(Info, ReportsAPluginThatCrashes) {
  const ScratchDir dir;
  const auto result = run_sbhost({"info", "--plugin", cli_test::fixture("crash")}, dir.path());
  // Status 2 shows that the tool outlived the plug-in's crash. Had the signal ended the tool
  // itself, run_sbhost would give 128 plus its number, 139 for signal 11.
  EXPECT_EQ(result.status, 2);
  // The signal's number is left open; only the text before and after it is fixed.
  EXPECT_EQ(result.err.rfind("sbhost: error: the plug-in crashed (signal ", 0), 0U) << result.err;
  EXPECT_NE(result.err.find(") during reading the plug-in\n"), std::string::npos) << result.err;
  // Nothing may be printed before the crash is known, so a reader never gets half a table.
  EXPECT_EQ(result.out, "");
}

TEST(Info, RefusesALibraryThatIsNotAPlugin) {
  const ScratchDir dir;
  // Three libraries that fail at different points: one has no entry, one has an entry that answers
  // null, and one returns a record with the wrong magic.
  for (const char* plugin : {SB_NO_MAIN_PATH, SB_NULL_MAIN_PATH, SB_BAD_MAGIC_PATH}) {
    const auto result = run_sbhost({"info", "--json", "--plugin", plugin}, dir.path());
    EXPECT_EQ(result.status, 2) << plugin;
    // With --json a program may read standard output, so a refusal must leave it empty and speak
    // only on standard error.
    EXPECT_EQ(result.out, "") << plugin;
    EXPECT_NE(result.err.find("is not a plug-in"), std::string::npos) << result.err;
  }
}

// diff's line for the first difference, as printf writes the values.
std::string fmt_first(int frame, int channel, float a, float b) {
  // snprintf cuts off what does not fit and never writes past the buffer. Nine significant digits
  // are enough to tell any two floats apart, so %.9g names each value uniquely.
  char line[160];
  (void)std::snprintf(line, sizeof line, "first:  frame %d, channel %d: %.9g in a.wav, %.9g in b.wav\n", frame, channel,
                      static_cast<double>(a), static_cast<double>(b));
  return line;
}

// GoogleTest makes a new fixture for each test, so every test has its own folder and an unchanged
// `signal`.
class DiffTest : public ::testing::Test {
 protected:
  // Float files keep every bit of the samples, so a difference that diff reports is one the test
  // put there.
  void write(const char* name, const std::vector<float>& samples, int channels = 2, int rate = 44100) {
    cli_test::write_audio(dir / name, {channels, rate, WAV_FLOAT, samples});
  }
  // Runs in the folder with bare names, so the messages contain just those names and can be
  // compared with literals.
  cli_test::RunResult diff(const char* a, const char* b) { return run_sbhost({"diff", a, b}, dir.path()); }

  ScratchDir dir;
  // 1000 stereo frames, 2000 samples in all.
  std::vector<float> signal = cli_test::test_signal(1000, 2, 3);
};

TEST_F(DiffTest, IdenticalFilesAnswerZero) {
  write("a.wav", signal);
  write("b.wav", signal);
  const auto result = diff("a.wav", "b.wav");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "identical: 1000 frames, 2 channels, 44100 Hz\n");
}

TEST_F(DiffTest, NamesTheFirstDifferenceAndTheLargest) {
  std::vector<float> changed = signal;
  changed[601] += 0.5F;  // frame 300, right
  // The smallest possible change to a float. It must count among the three, which shows that the
  // comparison has no tolerance.
  changed[1400] = std::nextafter(changed[1400], 2.0F);
  // Turning the sign makes the difference twice the sample's size, which the expected maximum
  // below takes into account.
  changed[1600] = -changed[1600];
  write("a.wav", signal);
  write("b.wav", changed);
  const auto result = diff("a.wav", "b.wav");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("differ: 3 of 2000 samples differ\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(fmt_first(300, 1, signal[601], changed[601])), std::string::npos) << result.out;
  // Which of the two changes is larger depends on the signal, so it is worked out here in double
  // precision. A difference of 0.5 would read as -6.0 dBFS.
  const double largest = std::max(std::fabs(static_cast<double>(changed[601]) - signal[601]),
                                  2.0 * std::fabs(static_cast<double>(signal[1600])));
  char db[32];
  (void)std::snprintf(db, sizeof db, "largest difference: %.1f dBFS\n", 20.0 * std::log10(largest));
  EXPECT_NE(result.out.find(db), std::string::npos) << result.out;
}

TEST_F(DiffTest, ZeroSignsAndLengthsAndChannelsCount) {
  // 20 samples: 10 frames as stereo, but 20 frames in the mono file.
  std::vector<float> zeros(20, 0.0F);
  std::vector<float> negative_zeros(20, -0.0F);
  write("zero.wav", zeros);
  write("negative.wav", negative_zeros);
  write("short.wav", std::vector<float>(18, 0.0F));
  write("mono.wav", std::vector<float>(20, 0.0F), 1);
  write("slow.wav", zeros, 2, 22050);

  // 0.0 and -0.0 are equal as numbers, yet all 20 samples must be reported, because diff compares
  // their bits.
  auto result = diff("zero.wav", "negative.wav");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("differ: 20 of 20 samples differ\n"), std::string::npos) << result.out;

  // The common part is compared first, 18 samples or 9 frames. It matches, and the files still
  // count as different because of the length.
  result = diff("zero.wav", "short.wav");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("differ: the 18 samples they share match; the length differs\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("length: 10 frames in zero.wav, 9 in short.wav\n"), std::string::npos) << result.out;

  result = diff("zero.wav", "mono.wav");
  EXPECT_EQ(result.status, 1);
  // The whole output is this one line: with different channel counts no samples are compared.
  EXPECT_EQ(result.out, "differ: zero.wav has 2 channels, mono.wav has 1\n");

  // Same samples at another rate: the status is 1 although every sample matches.
  result = diff("zero.wav", "slow.wav");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("differ: the 20 samples they share match; the rate differs\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("rate:   44100 Hz in zero.wav, 22050 Hz in slow.wav\n"), std::string::npos) << result.out;
}

TEST_F(DiffTest, UnreadableFilesAreErrorsNotDifferences) {
  write("a.wav", signal);
  std::ofstream(dir / "text.txt") << "plain text\n";
  // In both pairs a.wav can be read, so the error must come from the second file and name it.
  for (const auto& [b, message] : {std::pair{"missing.wav", "audio file not found: missing.wav"},
                                   std::pair{"text.txt", "cannot read text.txt as audio: "}}) {
    const auto result = diff("a.wav", b);
    // Status 2 keeps a failed comparison apart from status 1, which means that the files were read
    // and differ.
    EXPECT_EQ(result.status, 2) << b;
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
  }
}

}  // namespace
