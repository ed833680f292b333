// sbhost render over many files: each through a fresh instance in a child
// of its own, its output what a single render of it gives, a failure lost
// to its own file alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_support.h"

namespace {

using cli_test::Audio;
using cli_test::read_audio;
using cli_test::run_sbhost;
using cli_test::ScratchDir;

constexpr int WAV_FLOAT = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

std::string fixture(const std::string& name) { return std::string(SB_FIXTURE_DIR) + "/" + name + SB_MODULE_SUFFIX; }

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class BatchTest : public ::testing::Test {
 protected:
  BatchTest() {
    cli_test::write_audio(dir / "a.wav", {2, 44100, WAV_FLOAT, cli_test::test_signal(10007, 2, 1)});
    cli_test::write_audio(dir / "b.wav",
                          {1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16, cli_test::test_signal(7001, 1, 2)});
    cli_test::write_audio(dir / "c.flac",
                          {2, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, cli_test::test_signal(3000, 2, 3)});
    std::filesystem::create_directory(dir / "out");
    std::filesystem::create_directory(dir / "one");
  }
  cli_test::RunResult run(const std::vector<std::string>& args) { return run_sbhost(args, dir.path()); }

  ScratchDir dir;
};

// Moves, a preroll, a tail and blocks that cut them: whatever a render does,
// the batch's output of a file is the single render's.
TEST_F(BatchTest, EachOutputIsWhatASingleRenderOfItsInputGives) {
  const std::vector<std::string> options{"--set",     "sin mix=0.5", "--automate", "sin freq=0:0.1,0.2:0.9",
                                         "--preroll", "1000",        "--block",    "300",
                                         "--tail",    "0.01"};
  const auto batch = run(joined({"render", "-i", "a.wav", "-i", "b.wav", "c.flac", "-o", "out/", "-j", "2"}, options));
  ASSERT_EQ(batch.status, 0) << batch.err;
  // The children's warnings reach the user once the batch is done, alike
  // ones once with their count, what differs between the files (the
  // length) elided: the move's last point is past the end of the shorter
  // files. The channel map is noted as a single render notes it.
  EXPECT_EQ(batch.err,
            "sbhost: warning (2 files): --automate \"sin freq=0:0.1,0.2:0.9\": the point at \"0.2\" is past the end "
            "of the audio (… s) and is never reached\n"
            "sbhost: b.wav: channels: the mono input feeds both inputs of the plug-in; the output has the plug-in's 2 "
            "channels\n");
  EXPECT_NE(batch.out.find("batch    3 files rendered, 0 failed: "), std::string::npos) << batch.out;
  EXPECT_NE(batch.out.find("x realtime; 2 files rendered with warnings\n"), std::string::npos) << batch.out;
  EXPECT_NE(batch.out.find(", 2 at a time: "), std::string::npos) << batch.out;
  EXPECT_EQ(cli_test::ScratchDir::entries_of(dir / "out"), (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
  for (const char* name : {"a", "b", "c"}) {
    SCOPED_TRACE(name);
    const std::string input = std::string(name) + (name[0] == 'c' ? ".flac" : ".wav");
    const auto single = run(joined({"render", "-q", "-i", input, "-o", "one/" + std::string(name) + ".wav"}, options));
    ASSERT_EQ(single.status, 0) << single.err;
    const Audio expected = read_audio(dir / "one" / (std::string(name) + ".wav"));
    const Audio actual = read_audio(dir / "out" / (std::string(name) + ".wav"));
    EXPECT_EQ(actual.channels, expected.channels);
    EXPECT_EQ(actual.rate, expected.rate);
    EXPECT_EQ(actual.format, expected.format);
    EXPECT_EQ(cli_test::first_bit_difference(actual.samples, expected.samples), "");
  }
}

// The options the test above leaves out reach each file's render too: the
// output is the single render's, bit for bit, and leaving out any one of
// them but --adding gives another. (An effect adds on zeroed outputs what
// it replaces with, so only the single render's bits vouch for --adding.)
// The program chosen first shows where the file's program change lands on
// the values set in it; the delay fixture shows --compensate.
TEST_F(BatchTest, ProgramFormatAutomationAddingAndCompensateReachEachFile) {
  std::ofstream(dir / "moves.json") << R"({"program": {"time": "3000f", "program": 0}})";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> each_matters;  // options whose absence shows
    int format;
  };
  const std::vector<Case> cases{
      {"effect",
       {"--program", "3", "--set", "sin mix=0.5", "--automation", "moves.json", "--format", "pcm16", "--adding",
        "--compensate"},
       {"--program", "--automation"},
       SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"delay",
       {"--plugin", fixture("delay"), "--compensate", "--format", "pcm24"},
       {"--compensate"},
       SF_FORMAT_WAV | SF_FORMAT_PCM_24},
  };
  const auto single = [this](const std::string& input, const std::vector<std::string>& options) {
    const auto result = run(joined({"render", "-q", "-i", input, "-o", "one/single.wav"}, options));
    EXPECT_EQ(result.status, 0) << result.err;
    return read_audio(dir / "one" / "single.wav");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directory(dir / "out");
    const auto batch = run(joined({"render", "-i", "a.wav", "-i", "b.wav", "-o", "out/", "-j", "2"}, c.options));
    ASSERT_EQ(batch.status, 0) << batch.err;
    for (const char* input : {"a.wav", "b.wav"}) {
      SCOPED_TRACE(input);
      const Audio actual = read_audio(dir / "out" / input);
      EXPECT_EQ(actual.format, c.format);
      const Audio expected = single(input, c.options);
      EXPECT_EQ(actual.frames(), expected.frames());
      EXPECT_EQ(cli_test::first_bit_difference(actual.samples, expected.samples), "");
      for (const std::string& left_out : c.each_matters) {
        SCOPED_TRACE("without " + left_out);
        std::vector<std::string> fewer;
        for (std::size_t at = 0; at < c.options.size(); ++at) {
          if (c.options[at] == left_out) {
            at += left_out == "--compensate" ? 0 : 1;  // and its value
          } else {
            fewer.push_back(c.options[at]);
          }
        }
        EXPECT_NE(cli_test::first_bit_difference(actual.samples, single(input, fewer).samples), "");
      }
    }
  }
}

// The fixture crashes on a sample beyond ±4; a file that is no audio fails
// as it would alone. The others are rendered all the same.
TEST_F(BatchTest, ACrashingPlugInOrABadFileFailsOnlyItsOwnFile) {
  std::vector<float> loud = cli_test::test_signal(2000, 2, 4);
  loud[1500] = 8.0F;
  cli_test::write_audio(dir / "loud.wav", {2, 44100, WAV_FLOAT, loud});
  std::ofstream(dir / "garbage.wav") << "RIFF....WAVEnot a wave file at all";
  const auto result = run({"render", "--plugin", fixture("crash_on_loud"), "-i", "a.wav", "loud.wav", "garbage.wav",
                           "b.wav", "-o", "out/", "-j", "3"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("sbhost: error: loud.wav: crashed (signal "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("sbhost: error: garbage.wav: cannot read garbage.wav as audio: "), std::string::npos)
      << result.err;
  EXPECT_NE(result.out.find("batch    2 files rendered, 2 failed: "), std::string::npos) << result.out;
  EXPECT_EQ(cli_test::ScratchDir::entries_of(dir / "out"), (std::vector<std::string>{"a.wav", "b.wav"}))
      << "no output and no temporary file of a failed render";
  // The fixture's gain is 1 as it starts: its output is its input.
  EXPECT_EQ(read_audio(dir / "out" / "a.wav").samples, read_audio(dir / "a.wav").samples);
}

// One bar for the whole batch, with the files and the audio done.
TEST_F(BatchTest, ShowsOneProgressBarForTheBatchOnATerminal) {
  const auto result = run_sbhost({"render", "-i", "a.wav", "b.wav", "c.flac", "-o", "out/", "-j", "2"}, dir.path(), {},
                                 {{"SBHOST_TEST_PROGRESS_AT_ONCE", "1"}}, cli_test::ErrorOutput::Terminal);
  ASSERT_EQ(result.status, 0) << result.err;
  const std::regex bar(R"(\r\[[#.]{40}\] +\d+%  (\d) of 3 files, \d+:\d\d of audio  elapsed \d+:\d\d  left \d+:\d\d)");
  int bars = 0;
  int files = 0;
  for (auto it = std::sregex_iterator(result.err.begin(), result.err.end(), bar); it != std::sregex_iterator(); ++it) {
    ++bars;
    const int shown = std::stoi((*it)[1]);
    EXPECT_GE(shown, files) << "the files done never go back";
    files = shown;
  }
  EXPECT_GT(bars, 0) << result.err;
  // Each child is quiet: no bar of its own.
  EXPECT_EQ(result.err.find(" of 0:00  elapsed"), std::string::npos) << result.err;
  EXPECT_NE(result.out.find("batch    3 files rendered, 0 failed: "), std::string::npos) << result.out;
}

struct BatchRefusal {
  const char* name;
  std::vector<std::string> args;  // after "render -i a.wav"
  std::string message;
};

void PrintTo(const BatchRefusal& c, std::ostream* os) { *os << c.name; }

class BatchRefusalTest : public BatchTest, public ::testing::WithParamInterface<BatchRefusal> {};

TEST_P(BatchRefusalTest, RendersNothing) {
  std::filesystem::create_directory(dir / "other");
  std::filesystem::copy_file(dir / "a.wav", dir / "other" / "A.wav");
  const auto result = run(joined({"render", "-i", "a.wav"}, GetParam().args));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "sbhost: error: " + GetParam().message + "\n");
  EXPECT_EQ(cli_test::ScratchDir::entries_of(dir / "out"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, BatchRefusalTest,
    ::testing::Values(
        BatchRefusal{"TwoInputsOneOutputName",
                     {"-i", "b.wav", "-i", "other/A.wav", "-o", "out/"},
                     "-i a.wav and -i other/A.wav would both be rendered to out/A.wav; render them in two batches"},
        BatchRefusal{"NoSuchFolder",
                     {"-i", "b.wav", "--output-dir", "missing"},
                     "cannot write the batch into missing: it does not exist (mkdir -p missing makes it)"},
        BatchRefusal{
            "NotAFolder", {"-i", "b.wav", "--output-dir", "a.wav"}, "cannot write the batch into a.wav: not a folder"},
        BatchRefusal{"EmptyInputFolder",
                     {"-i", "out", "-o", "out/"},
                     "-i out holds no audio file that sbhost reads (.wav, .flac, .aif, .ogg, ...)"},
        BatchRefusal{"FolderTwice",
                     {"-o", "out/", "--output-dir", "out"},
                     "give the batch's folder once: -o DIR/ or --output-dir DIR"},
        BatchRefusal{"UnknownType",
                     {"--output-dir", "out", "--output-type", "mp3"},
                     R"(--output-type "mp3" is not wav, flac, aif or aiff)"},
        BatchRefusal{"NoJobs", {"-o", "out/", "-j", "0"}, R"(-j "0" is not a whole number from 1 to 1024)"},
        // Checked once for the batch, before any file is rendered.
        BatchRefusal{"BadOption",
                     {"-i", "b.wav", "-o", "out/", "--block", "0"},
                     R"(block size "0" is not a whole number from 1 to 65536)"}),
    [](const ::testing::TestParamInfo<BatchRefusal>& info) { return std::string(info.param.name); });

// A folder's audio files, by name, in name order; what libsndfile does not
// read by its extension and hidden files are left alone.
TEST_F(BatchTest, AFolderOfInputsIsItsAudioFilesInNameOrder) {
  std::filesystem::create_directory(dir / "in");
  for (const char* name : {"c.flac", "a.wav", "b.wav"}) {
    std::filesystem::copy_file(dir / name, dir / "in" / name);
  }
  std::ofstream(dir / "in" / "notes.txt") << "not audio\n";
  std::filesystem::copy_file(dir / "a.wav", dir / "in" / ".hidden.wav");
  std::filesystem::create_directory(dir / "in" / "sub.wav");
  const auto result = run({"render", "-q", "-i", "in", "-o", "out/", "--dry-run", "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "sbhost: note: -i in: 3 audio files in name order\n");
  const nlohmann::json plans = nlohmann::json::parse(result.out);
  ASSERT_EQ(plans.size(), 3U);
  EXPECT_EQ(plans.at(0).at("input").at("path"), "in/a.wav");
  EXPECT_EQ(plans.at(1).at("input").at("path"), "in/b.wav");
  EXPECT_EQ(plans.at(2).at("input").at("path"), "in/c.flac");
  const auto rendered = run({"render", "-q", "-i", "in", "-o", "out/"});
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  EXPECT_EQ(cli_test::ScratchDir::entries_of(dir / "out"), (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
  // A single render's output is one file: a folder of inputs is refused.
  const auto single = run({"render", "-i", "in", "-o", "one/x.wav"});
  EXPECT_EQ(single.status, 2);
  EXPECT_EQ(single.err,
            "sbhost: error: in is a directory, not an audio file; render the files in it with -o DIR/ or --output-dir "
            "DIR\n");
}

TEST_F(BatchTest, DryRunPrintsEachPlanAndWritesNothing) {
  const auto text =
      run({"render", "-i", "a.wav", "b.wav", "--output-dir", "out", "--output-type", "flac", "--dry-run"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("output   out/a.flac: FLAC"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("output   out/b.flac: FLAC"), std::string::npos) << text.out;
  const auto json =
      run({"render", "-i", "a.wav", "b.wav", "--output-dir", "out", "--output-type", "flac", "--dry-run", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json plans = nlohmann::json::parse(json.out);
  ASSERT_EQ(plans.size(), 2U);
  EXPECT_EQ(plans.at(1).at("input").at("rate"), 48000);
  EXPECT_EQ(plans.at(1).at("output").at("path"), "out/b.flac");
  EXPECT_EQ(cli_test::ScratchDir::entries_of(dir / "out"), std::vector<std::string>{});
  // Before the mkdir: the plan, and still no folder.
  const auto before = run({"render", "-i", "a.wav", "b.wav", "-o", "later/", "--dry-run"});
  ASSERT_EQ(before.status, 0) << before.err;
  EXPECT_NE(before.out.find("output   later/b.wav: WAV"), std::string::npos) << before.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "later"));
}

}  // namespace
