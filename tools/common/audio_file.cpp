#include "tools/common/audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "tools/common/crash_guard.h"
#include "tools/common/failure.h"
#include "tools/common/file_kind.h"
#include "tools/common/formats.h"
#include "tools/common/wav_header.h"

namespace sbhost {

namespace {

// libsndfile's messages end in a full stop; ours go on after them.
std::string sndfile_reason(SNDFILE* file) {
  std::string reason = sf_strerror(file);
  while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n' || reason.back() == ' ')) {
    reason.pop_back();
  }
  return reason;
}

// The permissions a newly created file gets.
unsigned new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666U & ~static_cast<unsigned>(mask);
}

// Tests set SBHOST_TEST_NO_UNNAMED_FILES to run the hidden-name way, which
// the file systems they run on would otherwise never take.
bool unnamed_files() {
  static const bool allowed = std::getenv("SBHOST_TEST_NO_UNNAMED_FILES") == nullptr;
  return allowed;
}

std::string errno_text() { return std::strerror(errno); }

// Why libsndfile could not open a file, in words for the user; its own
// ("Internal error : SF_INFO struct incomplete") say little.
std::string open_failure() {
  switch (sf_error(nullptr)) {
    case SF_ERR_UNRECOGNISED_FORMAT:
      return "it is in no format that libsndfile reads";
    case SF_ERR_SYSTEM:
      return sndfile_reason(nullptr);
    case SF_ERR_MALFORMED_FILE:
      return "its header is damaged";
    case SF_ERR_UNSUPPORTED_ENCODING:
      return "its encoding is not one that libsndfile reads";
    default:
      return "its header is damaged or describes no audio libsndfile reads";
  }
}

// The rates libsndfile can hold (in an int).
constexpr double LOWEST_RATE = 1.0;
constexpr double HIGHEST_RATE = 2147483647.0;

// The rate a WAV (RIFF, RF64) or AIFF header at the start of `path`
// states, read here because libsndfile refuses a file whose rate it does
// not take without saying which rate that was; nothing for other files.
std::optional<double> header_rate(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) {
    return std::nullopt;
  }
  std::vector<unsigned char> head(4096);
  head.resize(std::fread(head.data(), 1, head.size(), file));
  (void)std::fclose(file);
  const auto id_at = [&](std::size_t at, const char* id) {
    return at + 4 <= head.size() && std::memcmp(&head[at], id, 4) == 0;
  };
  const auto number_at = [&](std::size_t at, int bytes, bool big_endian) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      const std::size_t index = at + static_cast<std::size_t>(big_endian ? i : bytes - 1 - i);
      value = (value << 8U) | head[index];
    }
    return value;
  };
  const bool wav = (id_at(0, "RIFF") || id_at(0, "RF64")) && id_at(8, "WAVE");
  const bool aiff = id_at(0, "FORM") && (id_at(8, "AIFF") || id_at(8, "AIFC"));
  if (!wav && !aiff) {
    return std::nullopt;
  }
  for (std::size_t at = 12; at + 8 <= head.size();) {
    const std::uint64_t size = number_at(at + 4, 4, aiff);
    if (wav && id_at(at, "fmt ") && at + 16 <= head.size()) {
      return static_cast<double>(number_at(at + 12, 4, false));
    }
    if (aiff && id_at(at, "COMM") && at + 26 <= head.size()) {
      // An 80-bit extended number: sign and exponent, then a 64-bit
      // mantissa with its integer bit.
      const std::uint64_t exponent = number_at(at + 16, 2, true) & 0x7FFFU;
      const std::uint64_t mantissa = number_at(at + 18, 8, true);
      return std::ldexp(static_cast<double>(mantissa), static_cast<int>(exponent) - 16383 - 63);
    }
    at += 8 + size + (size & 1U);
  }
  return std::nullopt;
}

// Why a file that libsndfile would not open (or opened at a rate below 1)
// cannot be read, naming its rate when that is the cause.
std::string rate_failure(const std::filesystem::path& path) {
  const std::optional<double> rate = header_rate(path);
  if (!rate || (*rate >= LOWEST_RATE && *rate <= HIGHEST_RATE)) {
    return {};
  }
  return fmt::format("its header gives a rate of {} Hz, and a rate is {} to {} Hz", *rate, LOWEST_RATE, HIGHEST_RATE);
}

// A name for the finished file beside its target, not yet taken.
std::filesystem::path hidden_name(const std::filesystem::path& target, unsigned attempt) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  return folder / fmt::format(".{}.{}.{}", target.filename().string(), getpid(), attempt);
}

}  // namespace

InputFile::InputFile(const std::filesystem::path& path) : path_(path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    throw Failure("audio file not found: " + path.string());
  }
  if (std::filesystem::is_directory(path, error)) {
    throw Failure(path.string() + " is a directory, not an audio file");
  }
  require_regular_file(path, "audio file");
  file_ = sf_open(path.c_str(), SFM_READ, &info_);
  if (file_ == nullptr) {
    const std::string reason = open_failure();
    const std::string rate = rate_failure(path);
    throw Failure("cannot read " + path.string() + " as audio: " + (rate.empty() ? reason : rate));
  }
  if (info_.channels < 1 || info_.samplerate < 1) {
    sf_close(file_);
    file_ = nullptr;
    if (const std::string rate = rate_failure(path); !rate.empty()) {
      throw Failure("cannot read " + path.string() + " as audio: " + rate);
    }
    throw Failure("cannot read " + path.string() + " as audio: it declares " + std::to_string(info_.channels) +
                  " channels at " + std::to_string(info_.samplerate) + " Hz");
  }
}

InputFile::~InputFile() {
  if (file_ != nullptr) {
    sf_close(file_);
  }
}

std::string InputFile::format_name() const { return describe_format(info_.format); }

std::int64_t InputFile::stated_frames() const {
  // libsndfile counts the frames that are there; the size of the audio
  // chunk in a WAV or AIFF header says how many were meant to be.
  const int bytes_per_sample = sample_bytes(info_.format);
  if (bytes_per_sample == 0) {
    return info_.frames;
  }
  const int container = info_.format & SF_FORMAT_TYPEMASK;
  const bool wav = container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX;
  if (!wav && container != SF_FORMAT_AIFF) {
    return info_.frames;
  }
  SF_CHUNK_INFO wanted{};
  const char* id = wav ? "data" : "SSND";
  std::memcpy(wanted.id, id, 4);
  wanted.id_size = 4;
  SF_CHUNK_ITERATOR* chunk = sf_get_chunk_iterator(file_, &wanted);
  SF_CHUNK_INFO found{};
  // A file written as a stream may state no size (all ones) at all.
  if (chunk == nullptr || sf_get_chunk_size(chunk, &found) != SF_ERR_NO_ERROR || found.datalen == 0xFFFFFFFFU) {
    return info_.frames;
  }
  // An AIFF sound chunk starts with an offset and a block size.
  const std::int64_t header = wav ? 0 : 8;
  const std::int64_t bytes = static_cast<std::int64_t>(found.datalen) - header;
  return std::max<std::int64_t>(info_.frames, bytes / (static_cast<std::int64_t>(bytes_per_sample) * info_.channels));
}

std::int64_t InputFile::read(float* interleaved, std::int64_t frames) {
  if (ended_) {
    return 0;
  }
  const sf_count_t got = sf_readf_float(file_, interleaved, frames);
  check_read(got, frames);
  return got;
}

std::int64_t InputFile::read(double* interleaved, std::int64_t frames) {
  if (ended_) {
    return 0;
  }
  const sf_count_t got = sf_readf_double(file_, interleaved, frames);
  check_read(got, frames);
  return got;
}

void InputFile::check_read(std::int64_t got, std::int64_t wanted) {
  if (got >= wanted || sf_error(file_) == SF_ERR_NO_ERROR) {
    return;
  }
  // The system failed to read: the file is there but cannot be trusted.
  if (sf_error(file_) == SF_ERR_SYSTEM) {
    throw Failure("cannot read " + path_.string() + ": " + sndfile_reason(file_));
  }
  // A decoder that loses its way (a FLAC file cut short) has given what the
  // file holds: the input ends there, as a cut WAV file does.
  ended_ = true;
}

std::filesystem::path output_destination(const std::filesystem::path& target) {
  // As many links as the kernel follows in one path.
  constexpr int MAX_LINKS = 40;
  std::filesystem::path path = target;
  for (int links = 0;; ++links) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) {
        return path;  // a new file; whether its folder takes one shows when it is made
      }
      throw Failure("cannot write " + target.string() + ": " + errno_text());
    }
    if (S_ISREG(info.st_mode)) {
      return path;
    }
    if (!S_ISLNK(info.st_mode)) {
      throw Failure("cannot write " + target.string() + ": it is " + kind_of_file(info.st_mode) +
                    ", not a regular file; nothing written");
    }
    if (links == MAX_LINKS) {
      throw Failure("cannot write " + target.string() + ": too many levels of symbolic links");
    }
    std::error_code error;
    const std::filesystem::path next = std::filesystem::read_symlink(path, error);
    if (error) {
      throw Failure("cannot write " + target.string() + ": " + error.message());
    }
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {};
  struct stat second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

OutputFile::OutputFile(const std::filesystem::path& target, int format, int channels, int sample_rate)
    : shown_(target), target_(target), mode_(new_file_mode()) {
  info_.format = format;
  info_.channels = channels;
  info_.samplerate = sample_rate;
  target_ = output_destination(target);
  struct stat existing {};
  if (stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    // A set-user bit on a file that root replaced would run as root.
    mode_ = static_cast<unsigned>(existing.st_mode) & 0777U;
    owner_ = std::pair<unsigned, unsigned>(existing.st_uid, existing.st_gid);
    // The owner took away the right to write it: keep it, whoever we are.
    if ((mode_ & 0222U) == 0) {
      throw Failure("cannot write " + shown_.string() + ": it is read-only; nothing written");
    }
  }
  data_limit_ = container_data_limit(format);
  const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : ".";
  fd_ = unnamed_files() ? open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode_)) : -1;
  if (!unnamed_files() || (fd_ < 0 && errno != ENOENT && errno != ENOTDIR && errno != EACCES && errno != EROFS)) {
    // The file system has no unnamed files: a hidden name instead.
    std::string pattern = (folder / fmt::format(".{}.XXXXXX", target_.filename().string())).string();
    fd_ = mkstemp(pattern.data());
    if (fd_ >= 0) {
      temporary_ = pattern;
      remove_on_crash(temporary_.c_str());
    }
  }
  if (fd_ < 0) {
    throw Failure("cannot write in the folder " + folder.string() + ": " + errno_text());
  }
  file_ = sf_open_fd(fd_, SFM_WRITE, &info_, SF_FALSE);
  if (file_ == nullptr) {
    const std::string reason = sndfile_reason(nullptr);
    discard();
    throw Failure("cannot write " + shown_.string() + ": " + reason);
  }
  if ((format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT) {
    // Samples beyond full scale are held at it instead of wrapping round.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  }
}

OutputFile::~OutputFile() {
  if (!committed_) {
    discard();
  }
}

std::string OutputFile::format_name() const { return describe_format(info_.format); }

void OutputFile::write(const float* interleaved, std::int64_t frames) {
  // The size was checked before the render; an input longer than its
  // header stated can still outgrow the container, and a header that
  // wrapped round would tell every reader of a short file.
  data_bytes_ += static_cast<std::uint64_t>(frames) * static_cast<std::uint64_t>(info_.channels) *
                 static_cast<std::uint64_t>(sample_bytes(info_.format));
  if (data_limit_ != 0 && data_bytes_ > data_limit_) {
    throw Failure("cannot write " + shown_.string() + ": the render grew past the 4 GiB that a " +
                  container_name(info_.format) + " file holds; nothing written");
  }
  if (sf_writef_float(file_, interleaved, frames) != frames) {
    throw Failure("cannot write " + shown_.string() + ": " + sndfile_reason(file_));
  }
}

void OutputFile::commit(std::int64_t frames) {
  if (frames == 0 && (info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
    // libsndfile leaves a FLAC file of no frames without even a header.
    throw Failure("the render has no frames, and a FLAC file cannot hold none; nothing written (a .wav name can)");
  }
  SNDFILE* file = std::exchange(file_, nullptr);
  // Closing writes the header's final sizes.
  if (sf_close(file) != 0) {
    throw Failure("cannot write " + shown_.string() + ": " + sndfile_reason(nullptr));
  }
  if (info_.format == (SF_FORMAT_WAV | SF_FORMAT_FLOAT)) {
    // Unmended, it is still a WAV file every reader reads, if with a warning.
    (void)mend_float_wav(fd_);
  }
  if (owner_) {
    // As the file it replaces, where we may: root may give it to anyone, a
    // user only to a group of theirs. Otherwise it is ours, as a new one is.
    if (fchown(fd_, owner_->first, owner_->second) != 0) {
      (void)fchown(fd_, static_cast<uid_t>(-1), owner_->second);
    }
  }
  // Unnamed and temporary files start owner-only or with the umask's bits.
  // After the owner: a change of owner clears some bits.
  if (fchmod(fd_, static_cast<mode_t>(mode_)) != 0 || fsync(fd_) != 0) {
    throw Failure("cannot write " + shown_.string() + ": " + errno_text());
  }
  link_into_place();
  const int fd = std::exchange(fd_, -1);
  if (close(fd) != 0) {
    throw Failure("cannot write " + shown_.string() + ": " + errno_text());
  }
  committed_ = true;
}

void OutputFile::link_into_place() {
  if (temporary_.empty()) {
    // An unnamed file gets a hidden name first: linkat cannot replace an
    // existing target, rename can, in one step.
    const std::string self = fmt::format("/proc/self/fd/{}", fd_);
    for (unsigned attempt = 0; temporary_.empty(); ++attempt) {
      const std::filesystem::path name = hidden_name(target_, attempt);
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temporary_ = name;
        remove_on_crash(temporary_.c_str());
      } else if (errno != EEXIST || attempt > 100) {
        throw Failure("cannot write " + shown_.string() + ": " + errno_text());
      }
    }
  }
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    throw Failure("cannot write " + shown_.string() + ": " + errno_text());
  }
  remove_on_crash(nullptr);
  temporary_.clear();
}

void OutputFile::discard() noexcept {
  if (file_ != nullptr) {
    sf_close(file_);
    file_ = nullptr;
  }
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    remove_on_crash(nullptr);
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
  }
}

}  // namespace sbhost
