// One piece of work in a child process of its own with a time limit, so
// that a plug-in that crashes or hangs loses only that piece (a scanned
// library, a validator's check). The child reports back as text through a
// pipe; the parent learns how it ended.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace sbhost {

// How a child ended: killed at the time limit, else its wait status.
struct ChildEnd {
  bool timed_out = false;
  int wait_status = 0;
};

struct ChildRun {
  bool started = false;
  std::string error;  // why it did not start
  ChildEnd end;
  std::string report;  // everything the child wrote to its pipe
  // The end of what the child wrote to its standard error (a plug-in's
  // "Assertion ... failed"), at most CHILD_STDERR_KEPT bytes from whole lines.
  std::string stderr_tail;
  double seconds = 0.0;
  // Processes the child left running, setsid() or not, that were ended.
  std::int64_t strays = 0;
};

constexpr std::size_t CHILD_STDERR_KEPT = 2048;

// Runs `body` in a forked child with standard input and output on /dev/null
// (a plug-in's prints go nowhere) and standard error into a pipe of which
// the parent keeps the end; `body` writes its report to the
// descriptor it gets. The child ends with _exit(0) after `body`, running no
// exit handlers: a plug-in's may run, or crash, after its library was
// unloaded. The child is in a process group of its own, and the whole group
// is killed when the child has ended or after `timeout_seconds`; a process
// that left the group (setsid) is found as this process's child, as the
// subreaper, and ended too: nothing a plug-in started outlives it. When an InterruptGuard noted a signal, the
// group is killed and Interrupted thrown, saying `interrupted_work`.
ChildRun run_in_child(const std::function<void(int report_fd)>& body, double timeout_seconds,
                      const char* interrupted_work = "the work is not complete");

// The seconds of a --timeout option: above 0 and up to an hour. Throws
// Failure for any other text.
double timeout_option(const std::string& text);

}  // namespace sbhost
