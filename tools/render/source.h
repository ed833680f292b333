// What a render plays: an audio file, or the demo signal when it is given
// none.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/audio_file.h"
#include "tools/render/plan.h"

namespace sbhost {

// The audio files directly inside `folder` that libsndfile reads by their
// extension (.wav, .flac, .aif, .ogg, ...), in name order; hidden files
// and folders left out. Throws Failure when it cannot be listed or holds
// none.
std::vector<std::string> audio_files_in(const std::string& folder);

class Source {
 public:
  // Opens the file; throws Failure when it is not audio libsndfile reads.
  explicit Source(const std::optional<std::string>& path);

  [[nodiscard]] InputDescription describe() const;
  [[nodiscard]] bool is_file() const { return file_ != nullptr; }
  [[nodiscard]] std::string name() const { return file_ ? file_->path().string() : "the demo signal"; }
  // Up to `frames` interleaved frames; 0 at the end.
  std::int64_t read(float* interleaved, std::int64_t frames);

 private:
  std::unique_ptr<InputFile> file_;
  std::int64_t position_ = 0;
};

}  // namespace sbhost
