// An output that grows past many starts of its write-back, with the thread
// that makes it durable running beside the writes: committed, it reads back
// whole, sample for sample; destroyed first, it leaves nothing behind.
#include <gtest/gtest.h>

#include <cstdlib>  // mkdtemp

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sndfile.h>

#include "tools/common/audio_file.h"

namespace {

namespace fs = std::filesystem;

constexpr int OUTPUT_FORMAT = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
// 24 MiB of stereo float, in the render's chunks.
constexpr std::int64_t WRITTEN_FRAMES = std::int64_t{3} << 20;
constexpr std::int64_t CHUNK_FRAMES = 32768;

float sample(std::int64_t i) { return static_cast<float>(i % 65521) / 65521.0F - 0.5F; }

class WriteBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "sbhost-write-back-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override { fs::remove_all(folder); }

  // Writes the test's frames into `output`, up to `frames` of them.
  static void write(sbhost::OutputFile& output, std::int64_t frames) {
    std::vector<float> chunk(static_cast<std::size_t>(CHUNK_FRAMES) * 2);
    for (std::int64_t first = 0; first < frames; first += CHUNK_FRAMES) {
      const std::int64_t count = std::min(CHUNK_FRAMES, frames - first);
      for (std::int64_t i = 0; i < count * 2; ++i) {
        chunk[static_cast<std::size_t>(i)] = sample(first * 2 + i);
      }
      output.write(chunk.data(), count);
    }
  }

  [[nodiscard]] std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  fs::path folder;
};

TEST_F(WriteBackTest, ACommittedFileReadsBackWhole) {
  {
    sbhost::OutputFile output(folder / "out.wav", OUTPUT_FORMAT, 2, 44100);
    write(output, WRITTEN_FRAMES);
    output.commit(WRITTEN_FRAMES);
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"out.wav"});
  SF_INFO info{};
  SNDFILE* file = sf_open((folder / "out.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  ASSERT_EQ(info.frames, WRITTEN_FRAMES);
  std::vector<float> samples(static_cast<std::size_t>(WRITTEN_FRAMES) * 2);
  EXPECT_EQ(sf_readf_float(file, samples.data(), WRITTEN_FRAMES), WRITTEN_FRAMES);
  sf_close(file);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(samples[i]),
              std::bit_cast<std::uint32_t>(sample(static_cast<std::int64_t>(i))))
        << "sample " << i;
  }
}

TEST_F(WriteBackTest, AFileDestroyedUncommittedLeavesNothing) {
  {
    sbhost::OutputFile output(folder / "out.wav", OUTPUT_FORMAT, 2, 44100);
    write(output, WRITTEN_FRAMES);
  }
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

}  // namespace
