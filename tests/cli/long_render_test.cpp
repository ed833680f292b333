// A ten-minute stereo render through sbhost, checked sample for sample
// against the host library, and the same render interrupted half-way.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_support.h"

namespace {

using cli_test::ScratchDir;

constexpr int RATE = 44100;
constexpr std::int64_t FRAMES = std::int64_t{10} * 60 * RATE;
// A whole number of render blocks, so the reference keeps the tool's block
// boundaries from chunk to chunk.
constexpr std::int64_t CHUNK = std::int64_t{1024} * 512;
constexpr int BLOCK = 512;

class LongRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new ScratchDir();  // NOLINT(cppcoreguidelines-owning-memory): lives for the suite
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = RATE;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open((*dir / "in.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    for (std::int64_t start = 0; start < FRAMES; start += CHUNK) {
      const std::int64_t count = std::min(CHUNK, FRAMES - start);
      const std::vector<float> samples = cli_test::test_signal(count, 2, static_cast<std::uint32_t>(start + 1));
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

TEST_F(LongRender, TenMinutesMatchTheHostLibraryBitForBit) {
  // Swept mode with the bounds crossed: the effect separates them as it
  // goes, which only a long, continuous render shows.
  const std::vector<std::string> args{"render",      "-i",          "in.wav",      "-o",         "out.wav",
                                      "--set",       "sin mix=0.6", "--set",       "sin mode=1", "--set",
                                      "sin min=0.4", "--set",       "sin max=0.2", "--set",      "sin freq=0.9"};
  const auto result = cli_test::run_sbhost(args, dir->path());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("done     26460000 frames, 600.000 s of audio in "), std::string::npos) << result.out;

  cli_test::Reference reference({BLOCK, false, 0, {{4, 0.6F}, {2, 1.0F}, {0, 0.4F}, {1, 0.2F}, {3, 0.9F}}}, 2, RATE);
  SF_INFO in_info{};
  SF_INFO out_info{};
  SNDFILE* in = sf_open((*dir / "in.wav").c_str(), SFM_READ, &in_info);
  SNDFILE* out = sf_open((*dir / "out.wav").c_str(), SFM_READ, &out_info);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out_info.frames, FRAMES);
  EXPECT_EQ(out_info.channels, 2);
  std::vector<float> input(static_cast<std::size_t>(CHUNK) * 2);
  std::vector<float> output(input.size());
  std::string difference;
  for (std::int64_t start = 0; start < FRAMES && difference.empty(); start += CHUNK) {
    const sf_count_t got = sf_readf_float(in, input.data(), CHUNK);
    ASSERT_GT(got, 0);
    ASSERT_EQ(sf_readf_float(out, output.data(), got), got);
    output.resize(static_cast<std::size_t>(got) * 2);
    difference = cli_test::first_bit_difference(output, reference.process(input.data(), got), start * 2);
  }
  sf_close(in);
  sf_close(out);
  EXPECT_EQ(difference, "");
  std::filesystem::remove(*dir / "out.wav");
}

// Whether process `pid` holds a file open for writing in `folder`, named or
// not: an unnamed file shows as "folder/#123 (deleted)".
bool writes_in(int pid, const std::filesystem::path& folder) {
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (!error && target.rfind(folder.string() + "/", 0) == 0 && target.find("in.wav") == std::string::npos) {
      return true;
    }
  }
  return false;
}

// Ctrl-C or a kill in the middle of a render, once the output is being
// written: no output appears and nothing is left behind, not even a
// temporary file.
TEST_F(LongRender, AStoppedRenderLeavesNoFile) {
  for (const int signal : {SIGINT, SIGKILL}) {
    SCOPED_TRACE(signal);
    bool was_writing = false;
    const auto result = cli_test::run_sbhost({"render", "-i", "in.wav", "-o", "out.wav"}, dir->path(), [&](int child) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < give_up && !writes_in(child, dir->path())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      was_writing = writes_in(child, dir->path());
      kill(child, signal);
    });
    EXPECT_TRUE(was_writing);
    if (signal == SIGINT) {
      EXPECT_EQ(result.status, 2);
      EXPECT_NE(result.err.find("sbhost: error: interrupted; no output written"), std::string::npos) << result.err;
    } else {
      EXPECT_EQ(result.status, 128 + SIGKILL);
    }
    EXPECT_EQ(dir->entries(), std::vector<std::string>{"in.wav"});
  }
}

}  // namespace
