// How large an output may grow in each container: the decision is made from
// the render's frame count before a frame is processed, so it is tested on
// the counts themselves, not by writing gigabytes.
#include <gtest/gtest.h>

#include <cstdlib>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sndfile.h>

#include "tools/common/audio_file.h"
#include "tools/common/failure.h"
#include "tools/common/formats.h"

namespace {

using sbhost::format_for_size;

constexpr int WAV_FLOAT = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
// What WAV and AIFF count, less the room their headers take.
constexpr std::int64_t DATA_BYTES = 0xFFFFFFFFLL - 65536;

std::string refusal(int format, int channels, std::int64_t frames) {
  try {
    format_for_size(format, channels, frames, "out");
  } catch (const sbhost::Failure& e) {
    return e.what();
  }
  return "";
}

TEST(OutputSize, WavPastWhatItCountsIsRf64) {
  // Two channels of float: 8 bytes a frame.
  EXPECT_EQ(format_for_size(WAV_FLOAT, 2, DATA_BYTES / 8, "out.wav"), WAV_FLOAT);
  EXPECT_EQ(format_for_size(WAV_FLOAT, 2, DATA_BYTES / 8 + 1, "out.wav"), SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
  // 16-bit PCM of 64 channels: 128 bytes a frame.
  const int pcm16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  EXPECT_EQ(format_for_size(pcm16, 64, DATA_BYTES / 128, "out.wav"), pcm16);
  EXPECT_EQ(format_for_size(pcm16, 64, DATA_BYTES / 128 + 1, "out.wav"), SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
  // An hour at the highest rate libsndfile takes, and more channels than
  // any plug-in has: still far inside what RF64 counts.
  EXPECT_EQ(format_for_size(WAV_FLOAT, 256, std::int64_t{655350} * 3600, "out.wav"), SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
}

TEST(OutputSize, AiffPastWhatItCountsIsRefusedWithTheWayOut) {
  const int aiff = SF_FORMAT_AIFF | SF_FORMAT_PCM_24;
  EXPECT_EQ(format_for_size(aiff, 2, DATA_BYTES / 6, "out.aiff"), aiff);
  EXPECT_EQ(refusal(aiff, 2, DATA_BYTES / 6 + 1),
            "cannot write out: the render's 4294901760 bytes of audio are more than an AIFF file holds (4 GiB); "
            "nothing written: use a .wav name (written as RF64 past 4 GiB)");
}

TEST(OutputSize, FlacCountsItsFramesIn36Bits) {
  const int flac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  const std::int64_t most = (std::int64_t{1} << 36) - 1;
  // Far past 4 GiB of samples, still one FLAC file.
  EXPECT_EQ(format_for_size(flac, 8, most, "out.flac"), flac);
  EXPECT_EQ(refusal(flac, 8, most + 1),
            "cannot write out: the render's 68719476736 frames are more than a FLAC file "
            "counts (2^36); nothing written: use a .wav name (written as RF64 past 4 GiB)");
}

// The format chosen past 4 GiB is one that libsndfile writes and reads back
// sample for sample; a small file shows it.
TEST(OutputSize, Rf64IsWrittenAndReadAsWav) {
  std::string folder = (std::filesystem::temp_directory_path() / "sbhost-size-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::filesystem::path path = std::filesystem::path(folder) / "out.wav";
  std::vector<float> samples(2000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(i % 97) / 97.0F - 0.5F;
  }
  {
    sbhost::OutputFile output(path, SF_FORMAT_RF64 | SF_FORMAT_FLOAT, 2, 44100);
    output.write(samples.data(), 1000);
    output.commit(1000);
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<float> read(samples.size());
  EXPECT_EQ(sf_readf_float(file, read.data(), 1000), 1000);
  sf_close(file);
  std::filesystem::remove_all(folder);
  EXPECT_EQ(info.format, SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
  EXPECT_EQ(info.channels, 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(read[i]), std::bit_cast<std::uint32_t>(samples[i])) << i;
  }
}

}  // namespace
