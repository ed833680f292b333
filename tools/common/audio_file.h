// Audio files through libsndfile: reading any format it knows, and writing
// so that the target appears whole or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sndfile.h>

#include "tools/common/safe_output.h"
#include "tools/common/write_back.h"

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
  // The frames that libsndfile finds in the file.
  [[nodiscard]] std::int64_t frames() const { return info_.frames; }
  // The frames that the file's header states, which a truncated file no
  // longer holds; libsndfile's count where the header cannot be read.
  [[nodiscard]] std::int64_t stated_frames() const;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // A short description of the container and encoding, e.g. "WAV, 16-bit PCM".
  [[nodiscard]] std::string format_name() const;
  // libsndfile's code of the container and encoding.
  [[nodiscard]] int format() const { return info_.format; }

  // Reads up to `frames` interleaved frames; answers how many it read (0 at
  // the end). A file that its decoder cannot follow to the end (a FLAC file
  // cut short) ends where the decoder gave up; Failure when the system
  // cannot read it.
  std::int64_t read(float* interleaved, std::int64_t frames);
  std::int64_t read(double* interleaved, std::int64_t frames);

 private:
  void check_read(std::int64_t got, std::int64_t wanted);

  std::filesystem::path path_;
  bool ended_ = false;  // the decoder gave up: what it read is all there is
  SF_INFO info_{};
  SNDFILE* file_ = nullptr;
};

// Whether both names lead to one file (same device and inode), links
// followed; false when either does not exist.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// An audio file written through a SafeOutput: it appears on the target's
// name, whole, only by commit(); destroyed without one, it leaves the
// target as it was. A target that is a symbolic link stays one: the file
// it points to is replaced, or created. An existing target's permission
// bits are kept, and its owner and group where the process may set them;
// set-user, set-group and sticky bits are not carried over.
class OutputFile {
 public:
  // Throws Failure for a target that SafeOutput refuses, `kept` among them.
  OutputFile(const std::filesystem::path& target, int format, int channels, int sample_rate,
             const std::vector<KeptFile>& kept = {});
  // Into a SafeOutput opened earlier, before a plug-in's code ran.
  OutputFile(std::unique_ptr<SafeOutput> file, std::filesystem::path target, int format, int channels, int sample_rate);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  OutputFile(OutputFile&&) = delete;
  OutputFile& operator=(OutputFile&&) = delete;

  // Hands the frames to the system, and keeps them on their way to the disk
  // (see WriteBack), so that commit's fsync, which makes the file durable
  // before it gets its name, finds little left to do.
  void write(const float* interleaved, std::int64_t frames);
  // `frames` is how many were written; a container that cannot hold none
  // (FLAC) is refused with Failure then, and nothing is left behind.
  void commit(std::int64_t frames);

  [[nodiscard]] std::string format_name() const;

 private:
  std::filesystem::path shown_;  // the name the user gave, for messages
  std::unique_ptr<SafeOutput> file_;
  std::uint64_t data_limit_ = 0;  // bytes the container holds; 0: no limit
  std::uint64_t data_bytes_ = 0;
  SF_INFO info_{};
  SNDFILE* sound_ = nullptr;
  std::optional<WriteBack> write_back_;  // while file_'s descriptor is open; ended first
};

}  // namespace sbhost
