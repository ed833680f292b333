/*
 * Carries a render's progress as short text lines from a child process to its parent. Constructing
 * a ProgressChannel sends the totals, update() then sends the frames done, and
 * read_progress_lines() turns buffered text back into numbers on the other side.
 */
#include "tools/render/progress_channel.h"

#include <unistd.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tools/common/number.h"
#include "tools/common/text.h"

namespace sbhost {

ProgressChannel::ProgressChannel(int fd, std::int64_t total, int rate) : fd_(fd) {
  say(fmt::format("total {} {}\n", total, rate));
}

void ProgressChannel::update(std::int64_t done) {
  const auto now = std::chrono::steady_clock::now();
  // Calls less than 50 ms after the last line sent are dropped, not queued, so the final line may
  // fall short of the total.
  if (now - last_ >= std::chrono::milliseconds(50)) {
    last_ = now;
    say(fmt::format("done {}\n", done));
  }
}

void ProgressChannel::say(const std::string& line) const {
  // A parent that has gone away only loses the bar.
  [[maybe_unused]] const ssize_t wrote = write(fd_, line.data(), line.size());
}

void read_progress_lines(std::string& text, ChildProgress& progress) {
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n')) {
    const std::vector<std::string_view> words = split(std::string_view(text).substr(0, end), ' ');
    if (words.size() == 3 && words[0] == "total") {
      progress.total = parse_number<std::int64_t>(words[1], 0, INT64_MAX).value_or(0);
      progress.rate = parse_number<int>(words[2], 1, INT32_MAX).value_or(0);
    } else if (words.size() == 2 && words[0] == "done") {
      // An unreadable count keeps the previous one, whereas an unreadable total or rate becomes 0.
      progress.done = parse_number<std::int64_t>(words[1], 0, INT64_MAX).value_or(progress.done);
    }
    // Erased even when not recognised, or the loop would find the same line forever; and only now,
    // because the words are views into this text. "done 512\ndone 10" sets 512 and leaves "done
    // 10".
    text.erase(0, end + 1);
  }
}

}  // namespace sbhost
