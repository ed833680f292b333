/*
 * Runs a function in a forked child under a time limit and gathers what it writes to a pipe, so
 * that a crash or hang there does not take the caller down. The parent reads until the pipe ends
 * or the deadline passes, kills a late child, then reaps it and records its wait status and
 * running time. Helpers check the timeout option, write a whole text to a descriptor and describe
 * a signal.
 */
#include "tools/child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "tools/failure.h"
#include "tools/number.h"

namespace sbhost {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void child_main(const std::function<void(int)>& body, int report) {
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
  }
  try {
    body(report);
  } catch (...) {
    // What the body could not catch; the parent reads no whole report.
  }
  close(report);
  // Leaves without exit handlers or stdio flushing, which belong to the parent whose memory was
  // copied.
  _exit(0);
}

}  // namespace

double timeout_option(const std::string& text) {
  constexpr double MAX_TIMEOUT_SECONDS = 3600.0;
  const std::optional<double> seconds = parse_number<double>(text, 0.0, MAX_TIMEOUT_SECONDS);
  // The parser's range starts at 0, so zero itself is refused here.
  if (!seconds || *seconds <= 0.0) {
    throw Failure("--timeout \"" + text + "\" is not a number of seconds above 0 and up to 3600");
  }
  return *seconds;
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text; the next one resumes at done. Other errors end the
    // loop silently, leaving the reader with a shorter text.
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return;
    }
    done += static_cast<std::size_t>(wrote);
  }
}

std::string signal_text(int number) {
  const char* name = strsignal(number);
  return fmt::format("signal {}{}{}", number, name != nullptr ? ": " : "", name != nullptr ? name : "");
}

ChildRun run_in_child(const std::function<void(int report_fd)>& body, double timeout_seconds) {
  ChildRun ending;
  int fds[2] = {-1, -1};
  // Close-on-exec keeps the pipe out of programs the child may start; a copy held there would
  // delay the end of file.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ending.error = std::string("cannot start a child: ") + std::strerror(errno);
    return ending;
  }
  (void)std::fflush(nullptr);
  const auto started = Clock::now();
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    ending.error = std::string("cannot start a child: ") + std::strerror(errno);
    return ending;
  }
  if (child == 0) {
    close(fds[0]);
    child_main(body, fds[1]);
  }
  // The parent's copy of the write end must go, or read would not see the end of file when the
  // child finishes.
  close(fds[1]);

  const auto deadline =
      started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_seconds));
  bool timed_out = false;
  for (;;) {
    // Counted in whole milliseconds, so with 0.4 ms left this is 0 and the child is timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd ready{fds[0], POLLIN, 0};
    const int events = poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left, 1000)));
    if (events < 0 && errno != EINTR) {
      break;
    }
    if (events <= 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;  // the child closed its end: it is done, one way or another
    }
    ending.report.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  if (timed_out) {
    kill(child, SIGKILL);
  }
  // Reaping also follows a kill, so no zombie remains; a signal that interrupts the wait only
  // restarts it.
  while (waitpid(child, &ending.end.wait_status, 0) < 0 && errno == EINTR) {
  }
  ending.end.timed_out = timed_out;
  ending.started = true;
  ending.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return ending;
}

}  // namespace sbhost
