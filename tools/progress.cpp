/*
 * Keeps one line on standard error up to date while work proceeds. update decides whether a redraw
 * is due, draw formats the line and finish erases it. The shown_ flag joins them: draw sets it and
 * finish clears it, so finish may be called twice or with no bar on screen. The destructor calls
 * finish too, which removes the bar when an exception ends the work.
 */
#include "tools/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <fmt/core.h>

namespace sbhost {

namespace {

constexpr auto SHOW_AFTER = std::chrono::milliseconds(500);
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);
constexpr int BAR_WIDTH = 40;

// Cuts to whole seconds and never turns minutes into hours: 3725.9 gives 62:05.
std::string clock_text(double seconds) {
  const auto whole = static_cast<long long>(std::max(seconds, 0.0));
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

}  // namespace

// Tests standard error, where the bar goes, so redirecting standard output does not hide it.
Progress::Progress(std::int64_t total_frames, int sample_rate, bool quiet)
    : total_(total_frames),
      rate_(sample_rate),
      terminal_(!quiet && isatty(STDERR_FILENO) == 1),
      start_(Clock::now()),
      last_draw_(start_) {}

Progress::~Progress() { finish(); }

double Progress::elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

void Progress::update(std::int64_t done_frames, const char* stage) {
  // An unknown or zero total would make draw divide by zero.
  if (!terminal_ || total_ <= 0) {
    return;
  }
  const Clock::time_point now = Clock::now();
  if (now - start_ < SHOW_AFTER || now - last_draw_ < REDRAW_EVERY) {
    return;
  }
  last_draw_ = now;
  draw(done_frames, stage);
}

void Progress::draw(std::int64_t done_frames, const char* stage) {
  // Clamped so that filled stays within 0 to BAR_WIDTH; beyond it the count of dots would turn
  // negative and then, as a size, enormous.
  const double fraction = std::clamp(static_cast<double>(done_frames) / static_cast<double>(total_), 0.0, 1.0);
  const int filled = static_cast<int>(fraction * BAR_WIDTH);
  const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                          std::string(static_cast<std::size_t>(BAR_WIDTH - filled), '.');
  const double taken = elapsed();
  // The rest at the pace so far.
  const double left = fraction > 0.0 ? taken * (1.0 - fraction) / fraction : 0.0;
  fmt::print(stderr, "\r[{}] {:3.0f}%  {}{}{} of {}  elapsed {}  left {}\033[K", bar, fraction * 100.0,
             stage != nullptr ? stage : "", stage != nullptr ? "  " : "",
             clock_text(static_cast<double>(done_frames) / rate_), clock_text(static_cast<double>(total_) / rate_),
             clock_text(taken), clock_text(left));
  (void)std::fflush(stderr);
  shown_ = true;
}

void Progress::finish() {
  if (shown_) {
    // Back to the line's start and erase it.
    fmt::print(stderr, "\r\033[K");
    (void)std::fflush(stderr);
    shown_ = false;
  }
}

}  // namespace sbhost
