// One piece of work in a child process of its own with a time limit, so
// that a plug-in that crashes or hangs loses only that piece. The child
// reports back as text through a pipe; the parent learns how it ended.
#pragma once

#include <functional>
#include <string>

namespace sbhost::validate {

struct ChildEnding {
  enum class Kind { Exited, Signalled, TimedOut, NotStarted };
  Kind kind = Kind::NotStarted;
  int code = 0;        // exit status, or signal number
  std::string report;  // everything the child wrote to its pipe
  std::string error;   // why it did not start
  double seconds = 0.0;
};

// Runs `body` in a forked child with standard input, output and error on
// /dev/null (a plug-in's prints go nowhere); `body` writes its report to the
// descriptor it gets. The child ends with _exit(0) after `body`, running no
// exit handlers (a plug-in's may crash after its library is gone). Killed
// after `timeout_seconds`.
ChildEnding run_in_child(const std::function<void(int report_fd)>& body, double timeout_seconds);

// "signal 11: Segmentation fault".
std::string signal_text(int number);

// Writes all of `text` to `fd`, retrying after interruptions.
void write_all(int fd, const std::string& text);

}  // namespace sbhost::validate
