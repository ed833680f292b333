// How a batch's child tells its parent how far it has come, on a pipe of
// its own: a line "total FRAMES RATE" first (the frames in all and the
// sample rate), then lines "done FRAMES", a few times a second at most.
// Both ends are here, so that the format is written in one place.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace sbhost {

// The child's end.
class ProgressChannel {
 public:
  ProgressChannel(int fd, std::int64_t total, int rate);
  void update(std::int64_t done);

 private:
  void say(const std::string& line) const;

  int fd_;
  std::chrono::steady_clock::time_point last_{};
};

// The parent's end: what the child has told so far.
struct ChildProgress {
  std::int64_t total = 0;
  std::int64_t done = 0;
  int rate = 0;
};

// Reads the whole lines at the start of `text` into `progress` and removes
// them; a line not yet complete stays for the next read. A line that is not
// one of the channel's changes nothing.
void read_progress_lines(std::string& text, ChildProgress& progress);

}  // namespace sbhost
