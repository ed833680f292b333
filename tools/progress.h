// A progress bar on standard error, shown only on a terminal, only once a
// render has run long enough for the user to wonder, and never when asked
// to be quiet. It shows the audio done, the time taken and the time left.
#pragma once

#include <chrono>
#include <cstdint>

namespace sbhost {

class Progress {
 public:
  Progress(std::int64_t total_frames, int sample_rate, bool quiet = false);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  Progress(Progress&&) = delete;
  Progress& operator=(Progress&&) = delete;

  // Called after each block; redraws a few times a second at most.
  // `stage` names a part of the work that is not yet the audio written
  // ("preroll").
  void update(std::int64_t done_frames, const char* stage = nullptr);
  // Clears the bar, so the summary starts on a clean line.
  void finish();
  // Seconds since the render began.
  [[nodiscard]] double elapsed() const;

 private:
  using Clock = std::chrono::steady_clock;
  void draw(std::int64_t done_frames, const char* stage);

  std::int64_t total_;
  int rate_;
  bool terminal_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point last_draw_;
};

}  // namespace sbhost
