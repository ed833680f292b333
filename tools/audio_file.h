// Audio files through libsndfile: reading any format it knows, and writing
// so that the target appears whole or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <sndfile.h>

namespace sbhost {

// An audio file open for reading. Throws Failure naming the file and the
// reason when it is missing or not audio that libsndfile reads.
class InputFile {
 public:
  explicit InputFile(const std::filesystem::path& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  InputFile(InputFile&&) = delete;
  InputFile& operator=(InputFile&&) = delete;

  [[nodiscard]] int channels() const { return info_.channels; }
  [[nodiscard]] int sample_rate() const { return info_.samplerate; }
  [[nodiscard]] std::int64_t frames() const { return info_.frames; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // A short description of the container and encoding, e.g. "WAV, 16-bit PCM".
  [[nodiscard]] std::string format_name() const;

  // Reads up to `frames` interleaved frames; answers how many it read (0 at
  // the end). Throws Failure when the file turns out to be damaged.
  std::int64_t read(float* interleaved, std::int64_t frames);
  std::int64_t read(double* interleaved, std::int64_t frames);

 private:
  std::filesystem::path path_;
  SF_INFO info_{};
  SNDFILE* file_ = nullptr;
};

// The output encodings the tool writes.
enum class SampleFormat { FLOAT, PCM16, PCM24 };

// An output file that is written under a temporary name in the target's
// folder and renamed onto the target by commit(). Destroyed without a
// commit, it removes the temporary file and leaves the target as it was.
class OutputFile {
 public:
  // The container comes from the target's extension (.wav, .flac, .aif,
  // .aiff); throws Failure for an unknown extension, an encoding the
  // container cannot hold or a folder that cannot be written.
  OutputFile(const std::filesystem::path& target, SampleFormat format, int channels, int sample_rate);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  OutputFile(OutputFile&&) = delete;
  OutputFile& operator=(OutputFile&&) = delete;

  void write(const float* interleaved, std::int64_t frames);
  void commit();

  [[nodiscard]] std::string format_name() const;

 private:
  void discard() noexcept;

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  SF_INFO info_{};
  SNDFILE* file_ = nullptr;
  int fd_ = -1;
  bool committed_ = false;
};

// The container and encoding of a libsndfile format code, for messages.
std::string describe_format(int format);

}  // namespace sbhost
