// The float WAV header mended for sox: the format chunk gets its empty
// extension in the room of the peak chunk, and nothing after it moves.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/common/wav_header.h"

namespace {

using sbhost::extend_float_format_chunk;

// Builds real WAV files with libsndfile, takes the bytes up to the first sample, and checks what
// extend_float_format_chunk does to them in memory. A float header must change without growing, so
// it can be written over the start of its file and still be read. A PCM header and a truncated one
// must be refused and left untouched. Each file stays on disk after it is written, and the test
// that asked for it removes it.
struct Written {
  std::vector<std::uint8_t> bytes;
  std::string path;
};

// A file as libsndfile writes it, with `frames` frames of a ramp.
Written write_wav(int format, int channels, int frames) {
  std::string path = testing::TempDir() + "wav_header_XXXXXX";
  // mkstemp replaces the X's inside path itself, so path names the real file from here on.
  const int fd = mkstemp(path.data());
  EXPECT_GE(fd, 0);
  close(fd);
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = 44100;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<float> samples(static_cast<std::size_t>(frames * channels));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(i % 97) / 97.0F - 0.5F;
  }
  sf_writef_float(file, samples.data(), frames);
  // Closing completes the file on disk, so it has to come before the bytes are read back.
  sf_close(file);
  std::ifstream in(path, std::ios::binary);
  return {{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}, path};
}

std::size_t data_chunk(const std::vector<std::uint8_t>& bytes) {
  const std::string text(bytes.begin(), bytes.end());
  return text.find("data");
}

TEST(FloatWavHeader, GetsTheExtensionAndKeepsTheDataInPlace) {
  for (const int channels : {1, 2, 64}) {
    SCOPED_TRACE(channels);
    Written wav = write_wav(SF_FORMAT_WAV | SF_FORMAT_FLOAT, channels, 300);
    const std::vector<std::uint8_t> before = wav.bytes;
    // The 8 bytes added take in the data chunk's id and its 4-byte size, so the header ends
    // exactly where the samples begin.
    std::vector<std::uint8_t> header(before.begin(), before.begin() + static_cast<long>(data_chunk(before) + 8));
    const std::size_t size = header.size();
    ASSERT_TRUE(extend_float_format_chunk(header));
    ASSERT_EQ(header.size(), size);
    // The RIFF header takes 12 bytes and the chunk id 4, which puts the size at 16 and the body at
    // 20. The plain 16-byte body ends at 36, where the two-byte extension size goes: 16 + 2 = 18.
    EXPECT_EQ(header[16], 18);  // the format chunk's size
    EXPECT_EQ(header[36], 0);   // its extension's, empty
    EXPECT_EQ(header[37], 0);
    EXPECT_EQ(data_chunk(header), data_chunk(before));
    EXPECT_EQ(std::string(header.end() - 8, header.end() - 4), "data");
    // Written back over the file: libsndfile reads the same samples.
    std::FILE* out = std::fopen(wav.path.c_str(), "r+b");
    ASSERT_NE(out, nullptr);
    // The r+b mode doesn't truncate, so the samples behind the header survive this write.
    EXPECT_EQ(std::fwrite(header.data(), 1, header.size(), out), header.size());
    EXPECT_EQ(std::fclose(out), 0);
    SF_INFO info{};
    SNDFILE* file = sf_open(wav.path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(info.frames, 300);
    sf_close(file);
    std::ifstream in(wav.path, std::ios::binary);
    const std::vector<std::uint8_t> after{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(std::vector<std::uint8_t>(after.begin() + static_cast<long>(size), after.end()),
              std::vector<std::uint8_t>(before.begin() + static_cast<long>(size), before.end()));
    (void)std::remove(wav.path.c_str());
  }
}

TEST(FloatWavHeader, LeavesEveryOtherLayoutAsItIs) {
  Written pcm = write_wav(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 10);
  std::vector<std::uint8_t> header(pcm.bytes.begin(), pcm.bytes.begin() + static_cast<long>(data_chunk(pcm.bytes) + 8));
  const std::vector<std::uint8_t> unchanged = header;
  EXPECT_FALSE(extend_float_format_chunk(header));
  EXPECT_EQ(header, unchanged);
  (void)std::remove(pcm.path.c_str());
  // A float header cut before its data chunk: nothing to be sure of.
  Written cut = write_wav(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 10);
  // Fifty bytes reach past the format chunk, so the refusal can't come from a missing format.
  std::vector<std::uint8_t> part(cut.bytes.begin(), cut.bytes.begin() + 50);
  const std::vector<std::uint8_t> part_before = part;
  EXPECT_FALSE(extend_float_format_chunk(part));
  // A refusal must come before any byte is edited.
  EXPECT_EQ(part, part_before);
  (void)std::remove(cut.path.c_str());
}

}  // namespace
