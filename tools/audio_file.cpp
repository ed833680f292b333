/*
 * Reads audio as interleaved float or double frames through libsndfile, and writes it so that a
 * failed or abandoned write leaves the target untouched. Output goes to a hidden temporary file
 * beside the target: the constructor settles the format and creates that file, write() appends
 * frames, and commit() closes, syncs and renames it. Until commit() succeeds, destroying the
 * object deletes the temporary file. Errors surface as Failure exceptions, with libsndfile's own
 * wording trimmed by one shared helper.
 */
#include "tools/audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "tools/failure.h"

namespace sbhost {

namespace {

// libsndfile's messages end in a full stop; ours go on after them.
std::string sndfile_reason(SNDFILE* file) {
  // A null file asks for the library's last error outside any handle, which is where a failed open
  // leaves its reason.
  std::string reason = sf_strerror(file);
  while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n' || reason.back() == ' ')) {
    reason.pop_back();
  }
  return reason;
}

std::string format_info_name(int format) {
  SF_FORMAT_INFO info{};
  info.format = format;
  // sf_command answers 0 on success here; a code that the library cannot name is shown by its
  // number instead.
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) {
    return "format " + std::to_string(format);
  }
  return info.name;
}

int container_for(const std::filesystem::path& target) {
  std::string extension = target.extension().string();
  // Lowers A to Z only, whatever the locale, so "take.WAV" gives ".wav" and other bytes pass
  // unchanged.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  if (extension == ".wav") {
    return SF_FORMAT_WAV;
  }
  if (extension == ".flac") {
    return SF_FORMAT_FLAC;
  }
  if (extension == ".aif" || extension == ".aiff") {
    return SF_FORMAT_AIFF;
  }
  throw Failure("cannot tell the output format from the name " + target.string() +
                ": use a name ending in .wav, .flac, .aif or .aiff");
}

int encoding_for(SampleFormat format) {
  switch (format) {
    case SampleFormat::PCM16:
      return SF_FORMAT_PCM_16;
    case SampleFormat::PCM24:
      return SF_FORMAT_PCM_24;
    case SampleFormat::FLOAT:
      break;
  }
  return SF_FORMAT_FLOAT;
}

const char* encoding_option(SampleFormat format) {
  switch (format) {
    case SampleFormat::PCM16:
      return "pcm16";
    case SampleFormat::PCM24:
      return "pcm24";
    case SampleFormat::FLOAT:
      break;
  }
  return "float";
}

// The permissions a newly created file gets, which mkstemp does not give.
mode_t new_file_mode() {
  // The mask can be read only by setting it, so it is cleared and put straight back. A mask of 022
  // then gives 0666 & ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666U & ~static_cast<unsigned>(mask));
}

}  // namespace

// A format code packs container and encoding into separate bits; each mask isolates one part so
// that the library can name it alone.
std::string describe_format(int format) {
  return format_info_name(format & SF_FORMAT_TYPEMASK) + ", " + format_info_name(format & SF_FORMAT_SUBMASK);
}

InputFile::InputFile(const std::filesystem::path& path) : path_(path) {
  std::error_code error;
  // With an error code these checks do not throw: a path whose status cannot be read counts as not
  // found.
  if (!std::filesystem::exists(path, error)) {
    throw Failure("audio file not found: " + path.string());
  }
  if (std::filesystem::is_directory(path, error)) {
    throw Failure(path.string() + " is a directory, not an audio file");
  }
  file_ = sf_open(path.c_str(), SFM_READ, &info_);
  if (file_ == nullptr) {
    throw Failure("cannot read " + path.string() + " as audio: " + sndfile_reason(nullptr));
  }
  if (info_.channels < 1 || info_.samplerate < 1) {
    // The destructor does not run when a constructor throws, so the handle has to be closed here.
    sf_close(file_);
    file_ = nullptr;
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

std::int64_t InputFile::read(float* interleaved, std::int64_t frames) {
  const sf_count_t got = sf_readf_float(file_, interleaved, frames);
  // A short count means either the end of the file or a failure, and only the handle's error state
  // tells them apart. Counts are in frames, so the buffer needs room for frames times channels()
  // values.
  if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR) {
    throw Failure("cannot read " + path_.string() + ": " + sndfile_reason(file_));
  }
  return got;
}

std::int64_t InputFile::read(double* interleaved, std::int64_t frames) {
  const sf_count_t got = sf_readf_double(file_, interleaved, frames);
  if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR) {
    throw Failure("cannot read " + path_.string() + ": " + sndfile_reason(file_));
  }
  return got;
}

OutputFile::OutputFile(const std::filesystem::path& target, SampleFormat format, int channels, int sample_rate)
    : target_(target) {
  info_.format = container_for(target) | encoding_for(format);
  info_.channels = channels;
  info_.samplerate = sample_rate;
  // Checked before anything is created on disk; a .flac name with FLOAT, for one, stops here.
  if (sf_format_check(&info_) == SF_FALSE) {
    throw Failure(format_info_name(info_.format & SF_FORMAT_TYPEMASK) + " files cannot hold --format " +
                  encoding_option(format) + " audio; choose another --format or a .wav name");
  }
  std::error_code error;
  if (std::filesystem::is_directory(target, error)) {
    throw Failure("cannot write " + target.string() + ": it is a directory");
  }
  // A bare "out.wav" has no parent, so the pattern becomes "./.out.wav.XXXXXX". Sharing the
  // target's folder lets commit() rename the file instead of copying it.
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  const std::string hidden_name = fmt::format(".{}.XXXXXX", target.filename().string());
  std::string pattern = (folder / hidden_name).string();
  // mkstemp overwrites the X's in place, so it needs a writable buffer with its own terminator.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = mkstemp(name.data());
  if (fd_ < 0) {
    throw Failure("cannot write in the folder " + folder.string() + ": " + std::strerror(errno));
  }
  temporary_ = name.data();
  // SF_FALSE leaves the descriptor open after sf_close, because commit() still has to set its mode
  // and sync it.
  file_ = sf_open_fd(fd_, SFM_WRITE, &info_, SF_FALSE);
  if (file_ == nullptr) {
    // The reason is fetched before the cleanup, which must be called by hand since a throwing
    // constructor skips the destructor.
    const std::string reason = sndfile_reason(nullptr);
    discard();
    throw Failure("cannot write " + target.string() + ": " + reason);
  }
  if (format != SampleFormat::FLOAT) {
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
  if (sf_writef_float(file_, interleaved, frames) != frames) {
    throw Failure("cannot write " + target_.string() + ": " + sndfile_reason(file_));
  }
}

void OutputFile::commit() {
  SNDFILE* file = std::exchange(file_, nullptr);
  // Closing writes the header's final sizes.
  if (sf_close(file) != 0) {
    throw Failure("cannot write " + target_.string() + ": " + sndfile_reason(nullptr));
  }
  // mkstemp creates the file readable and writable by its owner alone, hence the new mode. Syncing
  // before the rename keeps a crash from leaving the target's name on data that had not reached
  // the disk.
  if (fchmod(fd_, new_file_mode()) != 0 || fsync(fd_) != 0) {
    throw Failure("cannot write " + target_.string() + ": " + std::strerror(errno));
  }
  // Cleared before closing, so that discard() does not close the same descriptor again if close
  // reports an error.
  const int fd = std::exchange(fd_, -1);
  if (close(fd) != 0) {
    throw Failure("cannot write " + target_.string() + ": " + std::strerror(errno));
  }
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    throw Failure("cannot write " + target_.string() + ": " + std::strerror(errno));
  }
  // Set only after the rename; any earlier throw leaves it false, and the destructor then removes
  // the temporary file.
  committed_ = true;
}

// Works from whatever stage was reached, since each resource is checked before it is released.
// Removal errors are dropped because this also runs in the destructor.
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
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
  }
}

}  // namespace sbhost
