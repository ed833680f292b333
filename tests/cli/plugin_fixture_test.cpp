// sbhost against tiny plug-ins that each behave as some real plug-ins do:
// another entry name, set-up only on the open request, long and odd texts,
// prints to standard output, other channel counts, an instrument, a delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_support.h"
#include "cli/fixture_plugins.h"

namespace {

using cli_test::Audio;
using cli_test::read_audio;
using cli_test::run_sbhost;
using cli_test::ScratchDir;

using cli_test::WAV_FLOAT;
constexpr std::int64_t FIXTURE_INPUT_FRAMES = 3001;

using cli_test::fixture;

// One channel of interleaved samples.
std::vector<float> channel(const Audio& audio, int index) {
  std::vector<float> samples;
  for (std::int64_t frame = 0; frame < audio.frames(); ++frame) {
    samples.push_back(audio.samples[static_cast<std::size_t>(frame * audio.channels + index)]);
  }
  return samples;
}

std::vector<float> scaled(std::vector<float> samples, float factor) {
  for (float& sample : samples) {
    sample *= factor;
  }
  return samples;
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (text.compare(at, prefix.size(), prefix) == 0) {
      lines.push_back(text.substr(at, end - at));
    }
    at = end + 1;
  }
  return lines;
}

class PluginFixtureTest : public ::testing::Test {
 protected:
  // A file of `channels` channels of the test signal, as the tool reads it.
  Audio input(int channels, const char* name = "in.wav") {
    cli_test::write_audio(dir / name,
                          {channels, 44100, WAV_FLOAT, cli_test::test_signal(FIXTURE_INPUT_FRAMES, channels, 5)});
    return read_audio(dir / name);
  }
  cli_test::RunResult run(const std::vector<std::string>& args) { return run_sbhost(args, dir.path()); }

  ScratchDir dir;
};

TEST_F(PluginFixtureTest, ALibraryExportingOnlyVSTPluginMainLoads) {
  const auto result = run({"info", "--json", "--plugin", fixture("vstpluginmain_only")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(nlohmann::json::parse(result.out).at("unique_id"), "Fxtr");
}

// Set up only once opened: without the open request its parameter would
// read 0 with no title and it would render silence.
TEST_F(PluginFixtureTest, APlugInThatSetsItselfUpWhenOpenedWorks) {
  const auto info = run({"info", "--json", "--plugin", fixture("setup_on_open")});
  ASSERT_EQ(info.status, 0) << info.err;
  const nlohmann::json param = nlohmann::json::parse(info.out).at("params").at(0);
  EXPECT_EQ(param.at("title"), "Gain");
  EXPECT_EQ(param.at("value"), 0.5);
  EXPECT_EQ(param.at("text"), "1.00");

  const Audio in = input(2);
  const auto render =
      run({"render", "--plugin", fixture("setup_on_open"), "-i", "in.wav", "-o", "out.wav", "--set", "gain=0.25"});
  ASSERT_EQ(render.status, 0) << render.err;
  EXPECT_NE(render.out.find("set      Gain = 0.25: 0.50 [x]\n"), std::string::npos) << render.out;
  EXPECT_EQ(read_audio(dir / "out.wav").samples, scaled(in.samples, 0.5F));
}

TEST_F(PluginFixtureTest, ALibraryExportingBothEntriesIsEnteredThroughVSTPluginMain) {
  const auto result = run({"info", "--json", "--plugin", fixture("both_entries")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(nlohmann::json::parse(result.out).at("unique_id"), "Fxtr") << "not main's \"Main\"";
}

// The host library's order, as the hosts users run follow it: once on the
// instance that describes the plug-in, which is closed again, then on a
// fresh one that renders.
TEST_F(PluginFixtureTest, RequestsComeInTheOrderRealHostsSendThem) {
  const auto result = run({"render", "--plugin", fixture("prints"), "-o", "out.wav", "--block", "256", "-q"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(lines_starting(result.err, "fixture: "),
            (std::vector<std::string>{"fixture: entry", "fixture: open", "fixture: rate 44100", "fixture: block 256",
                                      "fixture: power 1", "fixture: power 0", "fixture: close", "fixture: entry",
                                      "fixture: open", "fixture: rate 44100", "fixture: block 256", "fixture: power 1",
                                      "fixture: first block", "fixture: power 0", "fixture: close"}));
}

// The stateful fixture adds what it processed before to every sample: a
// preroll at another gain than the first value of a move would show.
TEST_F(PluginFixtureTest, ThePrerollRunsAtTheFirstValuesOfTheMoves) {
  const Audio in = input(2);
  const std::vector<std::string> render{"render", "--plugin", fixture("stateful"), "-i", "in.wav", "-q"};
  const auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), render.begin(), render.end());
    const auto result = run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    return read_audio(dir / args.back()).samples;
  };
  const auto moved = with({"--preroll", "512", "--automate", "gain=0:0.25", "-o", "moved.wav"});
  const auto set = with({"--preroll", "512", "--set", "gain=0.25", "-o", "set.wav"});
  const auto no_preroll = with({"--set", "gain=0.25", "-o", "plain.wav"});
  EXPECT_EQ(cli_test::first_bit_difference(moved, set), "");
  // 512 frames at a gain of 0.25 before the first: 512 × 0.25 / 1024.
  ASSERT_FALSE(set.empty());
  EXPECT_EQ(set[0], in.samples[0] * 0.5F + 0.125F);
  EXPECT_EQ(no_preroll[0], in.samples[0] * 0.5F);
}

struct GridCase {
  const char* name;
  std::vector<std::string> options;
  std::int64_t frames;                       // of the silent input
  std::vector<std::int64_t> expected_calls;  // frames of each processing call, in order
  std::int64_t tail_frames = 0;
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class BlockGridTest : public PluginFixtureTest, public ::testing::WithParamInterface<GridCase> {};

// The fixture adds each call's frame count to the samples it makes, so the
// output of a silent input spells the calls. A pre-roll that ends inside a
// block leaves the rest of that block to the input, as a host's export that
// starts inside a cycle does; the blocks then go on on the pre-roll's grid,
// and the last is whole, as a host's last cycle is.
TEST_P(BlockGridTest, TheInputGoesOnOnThePrerollsBlocks) {
  const GridCase& c = GetParam();
  cli_test::write_audio(dir / "silence.wav",
                        {2, 44100, WAV_FLOAT, std::vector<float>(static_cast<std::size_t>(c.frames) * 2, 0.0F)});
  std::vector<std::string> args{"render",  "--plugin", fixture("block_sizes"), "-i", "silence.wav", "-o",
                                "out.wav", "-q"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const auto result = run(args);
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<float> expected;
  for (const std::int64_t frames : c.expected_calls) {
    expected.insert(expected.end(), static_cast<std::size_t>(frames), static_cast<float>(frames));
  }
  // The last call runs past the end; the output stops there.
  expected.resize(std::min(expected.size(), static_cast<std::size_t>(c.frames + c.tail_frames)));
  EXPECT_EQ(cli_test::first_bit_difference(channel(read_audio(dir / "out.wav"), 1), expected), "");
}

std::vector<std::int64_t> calls_with(std::vector<std::int64_t> calls, std::size_t at, std::int64_t frames,
                                     std::size_t count) {
  calls.insert(calls.begin() + static_cast<std::ptrdiff_t>(at), count, frames);
  return calls;
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, BlockGridTest,
    ::testing::Values(
        GridCase{"NoPreroll", {"--block", "300"}, 1000, {300, 300, 300, 300}},
        GridCase{"PrerollOfWholeBlocks", {"--block", "300", "--preroll", "600"}, 1000, {300, 300, 300, 300}},
        GridCase{"PrerollEndingInsideABlock", {"--block", "300", "--preroll", "1000"}, 1000, {200, 300, 300, 300}},
        // Ardour's headless export: 1024-frame cycles, the first exported
        // frame 752 frames into one.
        GridCase{"ArdoursCycles", {"--block", "1024", "--preroll", "3824"}, 3000, {272, 1024, 1024, 1024}},
        GridCase{"InputShorterThanTheRestOfTheBlock", {"--block", "300", "--preroll", "1000"}, 150, {200}},
        // 50 frames of input and 250 of the tail's 441 fill the second block.
        GridCase{"TailOnTheGrid", {"--block", "300", "--preroll", "1000", "--tail", "0.01"}, 250, {200, 300, 300}, 441},
        // A move cuts a block of the grid at its frame and nowhere else.
        GridCase{"MovesCutTheGridsBlocks",
                 {"--block", "300", "--preroll", "1000", "--automate", "gain=step,0:0.5,450f:0.25"},
                 1000,
                 {200, 250, 50, 300, 300}},
        // The input is read in chunks of 33000 frames here: none may end
        // inside a block.
        GridCase{"BlocksNeverSpanTwoReads",
                 {"--block", "300", "--preroll", "1000"},
                 70000,
                 calls_with({200, 300}, 1, 300, 232)}),
    [](const ::testing::TestParamInfo<GridCase>& info) { return std::string(info.param.name); });

TEST_F(PluginFixtureTest, WhatAPlugInPrintsGoesToStandardErrorAndTheJsonStaysValid) {
  const auto result = run({"info", "--json", "--plugin", fixture("prints")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(nlohmann::json::parse(result.out).at("params").at(0).at("title"), "Gain");
  EXPECT_NE(result.err.find("fixture: open\n"), std::string::npos) << result.err;
}

TEST_F(PluginFixtureTest, TextsAreReadWholeUpToTheirEndOrTheBuffersEnd) {
  const auto result = run({"info", "--json", "--plugin", fixture("long_texts")});
  ASSERT_EQ(result.status, 0) << result.err;
  const nlohmann::json params = nlohmann::json::parse(result.out).at("params");
  ASSERT_EQ(params.size(), 6U);
  // 32 characters each, alike in the first 23: four different titles.
  EXPECT_EQ(params.at(0).at("title"), "Gain of the signal, in dB, left ");
  EXPECT_EQ(params.at(1).at("title"), "Gain of the signal, in dB, right");
  EXPECT_EQ(params.at(2).at("title"), "Gain of the signal, in dB, mid  ");
  EXPECT_EQ(params.at(3).at("title"), "Gain of the signal, in dB, side ");
  EXPECT_EQ(params.at(1).at("unit"), "dB") << "no terminator written; the buffer's zeros end it";
  EXPECT_EQ(params.at(2).at("text"), std::string(256, 'z')) << "no terminator in the whole buffer";
  EXPECT_EQ(params.at(4).at("title"),
            "Temperature \xc2\xb0"
            "C")
      << "UTF-8 as it is";
  EXPECT_EQ(params.at(5).at("title"), "Angle \xc2\xb0") << "Latin-1 made UTF-8";

  // --set matches the whole title, not its first 23 characters.
  const auto render = run(
      {"render", "--plugin", fixture("long_texts"), "-o", "out.wav", "--set", "gain of the signal, in db, right=1"});
  ASSERT_EQ(render.status, 0) << render.err;
  EXPECT_NE(render.out.find("set      Gain of the signal, in dB, right = "), std::string::npos) << render.out;
  const auto table = run({"info", "--plugin", fixture("long_texts")});
  EXPECT_NE(table.out.find("Gain of the signal, in dB, right "), std::string::npos) << table.out;
}

TEST_F(PluginFixtureTest, AnUnknownParameterNamesAFewCloseTitles) {
  const auto result = run({"render", "--plugin", fixture("long_texts"), "-o", "out.wav", "--set", "sides=1"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "sbhost: error: --set \"sides=1\": unknown parameter \"sides\"; give an index from 0 to 5 or a title "
            "(closest: \"Gain of the signal, in dB, side\", \"Gain of the signal, in dB, mid\", \"Gain of the signal, "
            "in dB, left\")\n");
}

struct ChannelCase {
  const char* name;
  const char* plugin;
  int file_channels;
  // Output channel o as the factor times file channel source[o].
  std::vector<int> source;
  float factor;
  std::string note;  // on standard error
};

void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

class ChannelTest : public PluginFixtureTest, public ::testing::WithParamInterface<ChannelCase> {};

// The fixtures' outputs sum the inputs that fold onto them, so a missing
// input that was not silent would show.
TEST_P(ChannelTest, FileChannelsFeedTheFirstInputsAndTheOutputHasThePlugInsChannels) {
  const ChannelCase& c = GetParam();
  const Audio in = input(c.file_channels);
  const auto result = run({"render", "--plugin", fixture(c.plugin), "-i", "in.wav", "-o", "out.wav"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, c.note.empty() ? "" : "sbhost: channels: " + c.note + "\n");
  const Audio out = read_audio(dir / "out.wav");
  ASSERT_EQ(out.channels, static_cast<int>(c.source.size()));
  ASSERT_EQ(out.frames(), FIXTURE_INPUT_FRAMES);
  for (std::size_t o = 0; o < c.source.size(); ++o) {
    EXPECT_EQ(channel(out, static_cast<int>(o)), scaled(channel(in, c.source[o]), c.factor)) << "output " << o;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Channels, ChannelTest,
    ::testing::Values(
        ChannelCase{"MonoPlugInStereoFile",
                    "mono",
                    2,
                    {0},
                    1.0F,
                    "the plug-in has 1 input: input channels 1 feed it, channel 2 is not used; the output has the "
                    "plug-in's 1 channel"},
        ChannelCase{"MonoPlugInMonoFile", "mono", 1, {0}, 1.0F, ""},
        ChannelCase{"FourInputsStereoFile",
                    "four_in_two_out",
                    2,
                    {0, 1},
                    1.0F,
                    "input channels 1-2 feed plug-in inputs 1-2; inputs 3-4 get silence"},
        ChannelCase{"FourInputsMonoFile",
                    "four_in_two_out",
                    1,
                    {0, 0},
                    2.0F,
                    "the mono input feeds all 4 inputs of the plug-in; the output has the plug-in's 2 channels"},
        ChannelCase{"SixOutputs", "two_in_six_out", 2, {0, 1, 0, 1, 0, 1}, 1.0F, ""}),
    [](const ::testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

TEST_F(PluginFixtureTest, SixtyFourOutputsFillAWavAndAreRefusedForFlac) {
  input(2);
  auto result = run({"render", "--plugin", fixture("sixty_four_out"), "-i", "in.wav", "-o", "out.wav"});
  ASSERT_EQ(result.status, 0) << result.err;
  const Audio out = read_audio(dir / "out.wav");
  ASSERT_EQ(out.channels, 64);
  EXPECT_EQ(channel(out, 63), channel(read_audio(dir / "in.wav"), 1));

  result = run({"render", "--plugin", fixture("sixty_four_out"), "-i", "in.wav", "-o", "out.flac"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("files cannot hold 64 channels, the plug-in's outputs; choose a .wav name"),
            std::string::npos)
      << result.err;
}

TEST_F(PluginFixtureTest, AnInstrumentIsRefusedInOneLine) {
  const auto result = run({"render", "--plugin", fixture("instrument"), "-o", "out.wav"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "sbhost: error: the plug-in has no audio inputs: it is an instrument, and render plays audio through "
            "effects\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

class DelayTest : public PluginFixtureTest, public ::testing::WithParamInterface<const char*> {};

// The delay fixtures' output is their input 300 frames late; one of them
// reports its delay only once switched on.
TEST_P(DelayTest, TailAndDelayCompensation) {
  const std::string plugin = fixture(GetParam());
  constexpr std::size_t DELAY = 300;
  constexpr std::int64_t TAIL = 441;  // 0.01 s
  const Audio in = input(2);
  const auto info = run({"info", "--plugin", plugin});
  EXPECT_NE(info.out.find("Delay       300 frames\n"), std::string::npos) << info.out;

  // Without compensation: the delay's silence first, the input cut at its
  // length.
  auto result = run({"render", "--plugin", plugin, "-i", "in.wav", "-o", "late.wav"});
  ASSERT_EQ(result.status, 0) << result.err;
  Audio late = read_audio(dir / "late.wav");
  ASSERT_EQ(late.frames(), FIXTURE_INPUT_FRAMES);
  std::vector<float> expected(DELAY * 2, 0.0F);
  expected.insert(expected.end(), in.samples.begin(), in.samples.end() - DELAY * 2);
  EXPECT_EQ(late.samples, expected);

  // Compensated, with a tail: the input where it was, then silence.
  result = run({"render", "--plugin", plugin, "-i", "in.wav", "-o", "aligned.wav", "--compensate", "--tail", "0.01"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("tail     441 frames of silence after the input\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("delay    300 frames dropped at the start, as many rendered at the end\n"),
            std::string::npos)
      << result.out;
  const Audio aligned = read_audio(dir / "aligned.wav");
  ASSERT_EQ(aligned.frames(), FIXTURE_INPUT_FRAMES + TAIL);
  expected = in.samples;
  expected.resize(static_cast<std::size_t>((FIXTURE_INPUT_FRAMES + TAIL) * 2), 0.0F);
  EXPECT_EQ(aligned.samples, expected);
}

INSTANTIATE_TEST_SUITE_P(Delays, DelayTest, ::testing::Values("delay", "delay_on_power"));

}  // namespace
