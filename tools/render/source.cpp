/*
 * Supplies the audio a render plays and lists the files a folder offers it. A Source holds an open
 * InputFile or a null pointer, and that pointer alone decides whether describe and read go to the
 * file or to the demo signal. The demo's place is kept in position_, so successive reads continue
 * where the last one stopped. audio_files_in judges by extension without opening anything, so a
 * file it lists can still be refused by Source.
 */
#include "tools/render/source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include <fmt/format.h>
#include <sndfile.h>

#include "tools/common/failure.h"
#include "tools/common/text.h"
#include "tools/render/demo_signal.h"

namespace sbhost {

namespace {

// The extensions of the containers libsndfile reads, lower case, as it
// names them, and the common other spellings. Raw data has no header to
// read it by.
std::set<std::string> readable_extensions() {
  std::set<std::string> extensions{"aif", "ogg", "opus", "wave"};
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO info{};
    // The index goes in through format and the call overwrites it with the format's code, which
    // the mask below tests.
    info.format = i;
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.extension != nullptr &&
        (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_RAW) {
      extensions.insert(fold_ascii(info.extension));
    }
  }
  return extensions;
}

}  // namespace

std::vector<std::string> audio_files_in(const std::string& folder) {
  namespace fs = std::filesystem;
  const std::set<std::string> extensions = readable_extensions();
  std::vector<std::string> files;
  std::error_code error;
  // Neither opening nor advancing throws here: a failure ends the loop and is raised after it, so
  // a partly read folder never passes as a short list.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::string extension = it->path().extension().string();
    // Kept apart from error, so an entry that cannot be examined is skipped without ending the
    // listing.
    std::error_code kind;
    if (name.front() != '.' && extension.size() > 1 && extensions.contains(fold_ascii(extension.substr(1))) &&
        it->is_regular_file(kind)) {
      files.push_back((fs::path(folder) / name).string());
    }
  }
  if (error) {
    throw Failure(fmt::format("cannot read the folder {}: {}", folder, error.message()));
  }
  if (files.empty()) {
    throw Failure(fmt::format("-i {} holds no audio file that sbhost reads (.wav, .flac, .aif, .ogg, ...)", folder));
  }
  std::sort(files.begin(), files.end());
  return files;
}

Source::Source(const std::optional<std::string>& path) {
  if (path) {
    file_ = std::make_unique<InputFile>(*path);
  }
}

InputDescription Source::describe() const {
  if (!file_) {
    return {std::nullopt, "", DEMO_CHANNELS, DEMO_RATE, DEMO_FRAMES, 0};
  }
  // As the file's header states them.
  return {file_->path().string(), file_->format_name(),   file_->channels(),
          file_->sample_rate(),   file_->stated_frames(), file_->format()};
}

std::int64_t Source::read(float* interleaved, std::int64_t frames) {
  if (file_) {
    return file_->read(interleaved, frames);
  }
  // With 100 frames left, a request for 512 gives 100 and the next gives 0, the end.
  const std::int64_t count = std::min(frames, DEMO_FRAMES - position_);
  demo_frames(position_, count, interleaved);
  position_ += count;
  return count;
}

}  // namespace sbhost
