#include "tools/common/audio_file.h"

#include <sys/stat.h>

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

#include "tools/common/failure.h"
#include "tools/common/file_kind.h"
#include "tools/common/formats.h"
#include "tools/common/wav_header.h"

namespace sbhost {

namespace {

// libsndfile's messages end in a full stop; ours go on after them.
std::string sndfile_reason(SNDFILE* file) {
  std::string reason = sf_strerror(file);
  // The system's own reason says it all ("File too large").
  constexpr std::string_view SYSTEM = "System error : ";
  if (reason.rfind(SYSTEM, 0) == 0) {
    reason.erase(0, SYSTEM.size());
  }
  while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n' || reason.back() == ' ')) {
    reason.pop_back();
  }
  return reason;
}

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

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {};
  struct stat second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

OutputFile::OutputFile(const std::filesystem::path& target, int format, int channels, int sample_rate,
                       const std::vector<KeptFile>& kept)
    : OutputFile(std::make_unique<SafeOutput>(target, kept), target, format, channels, sample_rate) {}

OutputFile::OutputFile(std::unique_ptr<SafeOutput> file, std::filesystem::path target, int format, int channels,
                       int sample_rate)
    : shown_(std::move(target)),
      file_(std::move(file)),
      data_limit_(container_data_limit(format)),
      info_{0, sample_rate, channels, format, 0, 0},
      sound_(sf_open_fd(file_->fd(), SFM_WRITE, &info_, SF_FALSE)) {
  if (sound_ == nullptr) {
    throw Failure("cannot write " + shown_.string() + ": " + sndfile_reason(nullptr));
  }
  if ((format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT) {
    // Samples beyond full scale are held at it instead of wrapping round.
    sf_command(sound_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  }
  write_back_.emplace(file_->fd());
}

OutputFile::~OutputFile() {
  if (sound_ != nullptr) {
    sf_close(sound_);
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
  if (sf_writef_float(sound_, interleaved, frames) != frames) {
    throw Failure("cannot write " + shown_.string() + ": " + sndfile_reason(sound_));
  }
  write_back_->wrote(data_bytes_);
}

void OutputFile::commit(std::int64_t frames) {
  if (frames == 0 && (info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
    // libsndfile leaves a FLAC file of no frames without even a header.
    throw Failure("the render has no frames, and a FLAC file cannot hold none; nothing written (a .wav name can)");
  }
  SNDFILE* sound = std::exchange(sound_, nullptr);
  // Closing writes the header's final sizes.
  if (sf_close(sound) != 0) {
    throw Failure("cannot write " + shown_.string() + ": " + sndfile_reason(nullptr));
  }
  if (info_.format == (SF_FORMAT_WAV | SF_FORMAT_FLOAT)) {
    // Unmended, it is still a WAV file every reader reads, if with a warning.
    (void)mend_float_wav(file_->fd());
  }
  // What the write-back has not yet made durable, commit's fsync does.
  write_back_.reset();
  file_->commit();
}

}  // namespace sbhost
