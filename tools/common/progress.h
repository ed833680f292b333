// A progress bar on standard error, shown only on a terminal, only once a
// render has run long enough for the user to wonder, and never when asked
// to be quiet. It shows how far the work is, the time taken and the time
// left.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace sbhost {

class Progress {
 public:
  explicit Progress(bool quiet = false);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  Progress(Progress&&) = delete;
  Progress& operator=(Progress&&) = delete;

  // Called as the work goes on, with the part done (0 to 1) and what to say
  // of it ("1:23 of 9:00"), which is asked for only when the bar is drawn:
  // a few times a second at most.
  void update(double fraction, const std::function<std::string()>& detail);
  // Clears the bar, so the next line starts clean; a later update draws it
  // again.
  void finish();
  // Seconds since the work began.
  [[nodiscard]] double elapsed() const;

 private:
  using Clock = std::chrono::steady_clock;

  bool terminal_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point last_draw_;
};

// Audio time as minutes and seconds ("1:05").
std::string clock_text(double seconds);

}  // namespace sbhost
