#include "tools/render/source.h"

#include <algorithm>

#include "tools/render/demo_signal.h"

namespace sbhost {

Source::Source(const std::optional<std::string>& path) {
  if (path) {
    file_ = std::make_unique<InputFile>(*path);
  }
}

InputDescription Source::describe() const {
  if (!file_) {
    return {std::nullopt, "", DEMO_CHANNELS, DEMO_RATE, DEMO_FRAMES};
  }
  // As the file's header states them.
  return {file_->path().string(), file_->format_name(), file_->channels(), file_->sample_rate(),
          file_->stated_frames()};
}

std::int64_t Source::read(float* interleaved, std::int64_t frames) {
  if (file_) {
    return file_->read(interleaved, frames);
  }
  const std::int64_t count = std::min(frames, DEMO_FRAMES - position_);
  demo_frames(position_, count, interleaved);
  position_ += count;
  return count;
}

}  // namespace sbhost
