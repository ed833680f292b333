/*
 * Draws a one-line bar over itself on standard error. Each update passes through the terminal and
 * time checks before it formats anything, and shown_ records whether there is a bar for finish, or
 * the destructor, to erase.
 */
#include "tools/common/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "tools/common/console.h"

namespace sbhost {

namespace {

constexpr auto SHOW_AFTER = std::chrono::milliseconds(500);
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);
constexpr int BAR_WIDTH = 40;

// Tests set SBHOST_TEST_PROGRESS_AT_ONCE to see the bar of a short run, at
// every update.
bool at_once() {
  static const bool set = std::getenv("SBHOST_TEST_PROGRESS_AT_ONCE") != nullptr;
  return set;
}

}  // namespace

std::string clock_text(double seconds) {
  // Negative times show as 0:00 and fractions are dropped: 65.9 gives 1:05.
  const auto whole = static_cast<long long>(std::max(seconds, 0.0));
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

Progress::Progress(bool quiet)
    : terminal_(!quiet && isatty(STDERR_FILENO) == 1), start_(Clock::now()), last_draw_(start_) {}

Progress::~Progress() { finish(); }

double Progress::elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

void Progress::update(double fraction, const std::function<std::string()>& detail) {
  if (!terminal_) {
    return;
  }
  const Clock::time_point now = Clock::now();
  // last_draw_ starts equal to start_, so the first bar waits for the longer of the two delays.
  if (!at_once() && (now - start_ < SHOW_AFTER || now - last_draw_ < REDRAW_EVERY)) {
    return;
  }
  last_draw_ = now;
  // Keeps `filled` from 0 to BAR_WIDTH; beyond it the count of dots would be negative and turn
  // into a huge size.
  fraction = std::clamp(fraction, 0.0, 1.0);
  const int filled = static_cast<int>(fraction * BAR_WIDTH);
  const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                          std::string(static_cast<std::size_t>(BAR_WIDTH - filled), '.');
  // A quarter done after 10 seconds leaves 10 * 0.75 / 0.25 = 30; with nothing done there is no
  // pace, and 0 is shown.
  const double taken = elapsed();
  // The rest at the pace so far.
  const double left = fraction > 0.0 ? taken * (1.0 - fraction) / fraction : 0.0;
  // The carriage return redraws in place, and the closing escape erases what a longer previous
  // line left behind.
  print_err("\r[{}] {:3.0f}%  {}  elapsed {}  left {}\033[K", bar, fraction * 100.0, detail(), clock_text(taken),
            clock_text(left));
  (void)std::fflush(stderr);
  shown_ = true;
}

void Progress::finish() {
  if (shown_) {
    // Back to the line's start and erase it.
    print_err("\r\033[K");
    (void)std::fflush(stderr);
    shown_ = false;
  }
}

}  // namespace sbhost
