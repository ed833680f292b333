// What only a long render through sbhost shows: the progress display on a
// terminal, and the output still following the host library after more than
// 2^24 frames (6:20 at 44100 Hz), where a frame count kept in single
// precision would first lose frames. Block boundaries are the in-process
// tests' business, so the files stay small: the input is silent but for
// short bursts, which FLAC stores in almost nothing, and the output is 16-bit
// FLAC, compared to within its step.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_support.h"

namespace {

using cli_test::ScratchDir;

using cli_test::RATE;
constexpr std::int64_t LONG_FRAMES = std::int64_t{7} * 60 * RATE;
static_assert(LONG_FRAMES > (std::int64_t{1} << 24), "the render must pass 2^24 frames");
// A whole number of render blocks, so the reference keeps the tool's block
// boundaries from chunk to chunk.
constexpr std::int64_t CHUNK = std::int64_t{1024} * 512;
constexpr int BLOCK = 512;
constexpr float PCM16_STEP = 1.0F / 32768;

// Silence but for a tenth of a second in every five seconds, a staircase of
// three levels there: the bursts sample the carrier all along the render,
// and a misplaced input block shows.
float input_sample(std::int64_t frame) {
  if (frame % (std::int64_t{5} * RATE) >= RATE / 10) {
    return 0.0F;
  }
  return 0.125F * static_cast<float>(1 + (frame / 1000) % 3);
}

// Whether process `pid` holds a file open for writing in `folder`, named or
// not (an unnamed file shows as "folder/#123 (deleted)"), other than the
// input.
bool writes_beside_flac_input(int pid, const std::filesystem::path& folder) {
  return cli_test::writes_in(pid, folder, "in.flac");
}

// Waits until the tool is writing its output, for at most 30 seconds; says
// whether it is.
bool wait_until_writing(int pid, const ScratchDir& dir) {
  return cli_test::wait_until([&] { return writes_beside_flac_input(pid, dir.path()); }, std::chrono::seconds(30));
}

class LongRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new ScratchDir();  // NOLINT(cppcoreguidelines-owning-memory): lives for the suite
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = RATE;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open((*dir / "in.flac").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples(static_cast<std::size_t>(CHUNK));
    for (std::int64_t start = 0; start < LONG_FRAMES; start += CHUNK) {
      const std::int64_t count = std::min(CHUNK, LONG_FRAMES - start);
      for (std::int64_t i = 0; i < count; ++i) {
        samples[static_cast<std::size_t>(i)] = input_sample(start + i);
      }
      ASSERT_EQ(sf_writef_float(file, samples.data(), count), count);
    }
    sf_close(file);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static inline ScratchDir* dir = nullptr;
};

TEST_F(LongRender, ShowsItsProgressAndFollowsTheHostLibraryPastTwoToThe24Frames) {
  // Swept mode with the bounds crossed: the effect separates them as it
  // goes, which only a long, continuous render shows.
  const std::vector<std::string> args{"render",      "-i",    "in.flac",     "-o",    "out.flac",    "--format",
                                      "pcm16",       "--set", "sin mix=0.6", "--set", "sin mode=1",  "--set",
                                      "sin min=0.4", "--set", "sin max=0.2", "--set", "sin freq=0.9"};
  // Held for a moment once it is writing, the tool has run longer than the
  // time after which it shows the bar, however fast the machine.
  const auto result = cli_test::run_sbhost(
      args, dir->path(),
      [](int child) {
        EXPECT_TRUE(wait_until_writing(child, *dir));
        kill(child, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        kill(child, SIGCONT);
      },
      {}, cli_test::ErrorOutput::Terminal);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("done     18522000 frames, 420.000 s of audio in "), std::string::npos) << result.out;

  // The bar is redrawn in place, with the position and the length in
  // minutes, and erased before the summary.
  const std::regex bar(R"(\r\[[#.]{40}\] +(\d+)%  (\d+):(\d\d) of 7:00)");
  int draws = 0;
  int last_percent = -1;
  for (auto it = std::sregex_iterator(result.err.begin(), result.err.end(), bar); it != std::sregex_iterator(); ++it) {
    const int percent = std::stoi((*it)[1]);
    EXPECT_GE(percent, last_percent) << it->str();
    EXPECT_LE(std::stoi((*it)[2]) * 60 + std::stoi((*it)[3]), 420) << it->str();
    last_percent = percent;
    ++draws;
  }
  EXPECT_GT(draws, 0) << result.err;
  EXPECT_TRUE(result.err.ends_with("\r\033[K")) << result.err;

  cli_test::Reference reference({BLOCK, false, 0, {{4, 0.6F}, {2, 1.0F}, {0, 0.4F}, {1, 0.2F}, {3, 0.9F}}}, 1, RATE);
  SF_INFO info{};
  SNDFILE* out = sf_open((*dir / "out.flac").c_str(), SFM_READ, &info);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  EXPECT_EQ(info.frames, LONG_FRAMES);
  ASSERT_EQ(info.channels, 2);
  std::vector<float> input(static_cast<std::size_t>(CHUNK));
  std::vector<float> output(input.size() * 2);
  std::int64_t first_wrong = -1;
  for (std::int64_t start = 0; start < LONG_FRAMES && first_wrong < 0; start += CHUNK) {
    const std::int64_t count = std::min(CHUNK, LONG_FRAMES - start);
    for (std::int64_t i = 0; i < count; ++i) {
      input[static_cast<std::size_t>(i)] = input_sample(start + i);
    }
    ASSERT_EQ(sf_readf_float(out, output.data(), count), count);
    const std::vector<float> expected = reference.process(input.data(), count);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (std::fabs(output[i] - expected[i]) > PCM16_STEP) {
        first_wrong = start * 2 + static_cast<std::int64_t>(i);
        ADD_FAILURE() << "sample " << first_wrong << ": " << output[i] << ", expected " << expected[i];
        break;
      }
    }
  }
  sf_close(out);
  std::filesystem::remove(*dir / "out.flac");
}

// Ctrl-C or a kill in the middle of a render, once the output is being
// written: no output appears and nothing is left behind, not even a
// temporary file. Where there are no unnamed files, Ctrl-C still removes
// the hidden one (a kill cannot).
TEST_F(LongRender, AStoppedRenderLeavesNoFile) {
  // The way of a file system without unnamed files (NFS, CIFS, FAT, FUSE),
  // which the test machines' file systems do not show by themselves.
  const std::vector<std::pair<std::string, std::string>> hidden_name{{"SBHOST_TEST_NO_UNNAMED_FILES", "1"}};
  for (const auto& [signal, environment] : {std::pair{SIGINT, hidden_name}, std::pair{SIGINT, decltype(hidden_name){}},
                                            std::pair{SIGKILL, decltype(hidden_name){}}}) {
    SCOPED_TRACE(signal);
    SCOPED_TRACE(environment.empty() ? "unnamed file" : "hidden name");
    bool was_writing = false;
    const auto result = cli_test::run_sbhost(
        {"render", "-i", "in.flac", "-o", "out.wav"}, dir->path(),
        [&, signal = signal](int child) {
          was_writing = wait_until_writing(child, *dir);
          kill(child, signal);
        },
        environment);
    EXPECT_TRUE(was_writing);
    // Ctrl-C ends it by the same signal once it has cleaned up.
    EXPECT_EQ(result.status, 128 + signal);
    if (signal == SIGINT) {
      EXPECT_NE(result.err.find("sbhost: interrupted by SIGINT; nothing written"), std::string::npos) << result.err;
    }
    EXPECT_EQ(dir->entries(), std::vector<std::string>{"in.flac"});
  }
}

}  // namespace
