#include "tools/common/child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "tools/common/early_exit.h"
#include "tools/common/failure.h"
#include "tools/common/interrupt.h"
#include "tools/common/number.h"
#include "tools/common/process_io.h"

namespace sbhost {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void child_main(const std::function<void(int)>& body, int report, int error) {
  // A plug-in's exit in a child ends only the child, with the plug-in's
  // status, which the parent reports.
  finish_normally();
  // The parent's way with Ctrl-C is not the child's: it is ended by the
  // parent, and by a signal sent to it.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGXFSZ}) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    if (action.sa_handler != SIG_IGN) {
      action.sa_handler = SIG_DFL;
      sigaction(signal, &action, nullptr);
    }
  }
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(error >= 0 ? error : null, STDERR_FILENO);
  }
  try {
    body(report);
  } catch (...) {
    // What the body could not catch; the parent reads no whole report.
  }
  close(report);
  _exit(0);
}

// Reads what the report pipe holds now; `open` turns false once it is
// closed or broken.
void drain(int fd, std::string& report, bool& open) {
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) {
    report.append(buffer, static_cast<std::size_t>(got));
  }
  open = open && !(got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR));
}

// Keeps the last CHILD_STDERR_KEPT bytes of what the child's standard
// error holds now, cut at a line's start where there is one.
void drain_stderr(int fd, std::string& tail, bool& open) {
  if (fd < 0 || !open) {
    return;
  }
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) {
    tail.append(buffer, static_cast<std::size_t>(got));
    // One byte more than is kept, so that stderr_lines() knows the text
    // was cut and starts it at a whole line.
    if (tail.size() > 2 * CHILD_STDERR_KEPT) {
      tail.erase(0, tail.size() - CHILD_STDERR_KEPT - 1);
    }
  }
  open = !(got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR));
}

std::string stderr_lines(std::string tail) {
  if (tail.size() > CHILD_STDERR_KEPT) {
    tail.erase(0, tail.size() - CHILD_STDERR_KEPT);
    const std::size_t line = tail.find('\n');
    if (line != std::string::npos && line + 1 < tail.size()) {
      tail.erase(0, line + 1);
    }
  }
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) {
    tail.pop_back();
  }
  return tail;
}

// Gathers the report until the child exits (answers true), the deadline
// passes or an interruption ends the child and then the run.
bool watch_child(pid_t child, int fd, int error_fd, Clock::time_point deadline, const char* interrupted_work,
                 ChildRun& ending) {
  // The report is read until the child exits, not until the pipe closes: a
  // helper process that a plug-in started may hold it open for ever.
  bool exited = false;
  bool open = true;
  bool error_open = error_fd >= 0;
  (void)fcntl(fd, F_SETFL, O_NONBLOCK);
  if (error_open) {
    (void)fcntl(error_fd, F_SETFL, O_NONBLOCK);
  }
  while (!exited) {
    if (interruption() != 0) {
      kill(-child, SIGKILL);
      wait_for(child, ending.end.wait_status);
      remove_group_to_end(child);
      (void)end_stray_processes(child);
      close(fd);
      if (error_fd >= 0) {
        close(error_fd);
      }
      stop_if_interrupted(interrupted_work);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      ending.end.timed_out = true;
      drain(fd, ending.report, open);
      drain_stderr(error_fd, ending.stderr_tail, error_open);
      break;
    }
    // While the pipe is open its end wakes the wait; once it is closed, or
    // held open by someone else, only the child's exit tells.
    std::array<pollfd, 2> ready{{{fd, POLLIN, 0}, {error_fd, POLLIN, 0}}};
    // A closed pipe is left out: it would wake the wait at once, every time.
    if (!open) {
      ready[0].fd = -1;
    }
    if (!error_open) {
      ready[1].fd = -1;
    }
    (void)poll(ready.data(), ready.size(), static_cast<int>(std::min<std::int64_t>(left, open ? 20 : 5)));
    // Whether it ended is asked before the pipes are read: once it has,
    // this read holds everything it wrote up to its end.
    exited = waitpid(child, &ending.end.wait_status, WNOHANG) == child;
    drain(fd, ending.report, open);
    drain_stderr(error_fd, ending.stderr_tail, error_open);
  }
  ending.stderr_tail = stderr_lines(std::move(ending.stderr_tail));
  return exited;
}

}  // namespace

double timeout_option(const std::string& text) {
  constexpr double MAX_TIMEOUT_SECONDS = 3600.0;
  const std::optional<double> seconds = parse_number<double>(text, 0.0, MAX_TIMEOUT_SECONDS);
  if (!seconds || *seconds <= 0.0) {
    throw Failure(
        fmt::format("--timeout \"{}\" is not a number of seconds above 0 and up to {}", text, MAX_TIMEOUT_SECONDS));
  }
  return *seconds;
}

ChildRun run_in_child(const std::function<void(int report_fd)>& body, double timeout_seconds,
                      const char* interrupted_work) {
  ChildRun ending;
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ending.error = std::string("cannot start a child: ") + std::strerror(errno);
    return ending;
  }
  // Without it the child's standard error goes to /dev/null.
  int errors[2] = {-1, -1};
  if (pipe2(errors, O_CLOEXEC) != 0) {
    errors[0] = errors[1] = -1;
  }
  const auto close_errors = [&] {
    for (int& e : errors) {
      if (e >= 0) {
        close(e);
        e = -1;
      }
    }
  };
  (void)std::fflush(nullptr);
  become_subreaper();
  const auto started = Clock::now();
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    close_errors();
    ending.error = std::string("cannot start a child: ") + std::strerror(errno);
    return ending;
  }
  if (child == 0) {
    // A group of its own: whatever the plug-in starts is ended with it.
    setpgid(0, 0);
    close(fds[0]);
    if (errors[0] >= 0) {
      close(errors[0]);
    }
    child_main(body, fds[1], errors[1]);
  }
  setpgid(child, child);  // here too, whichever of the two runs first
  add_group_to_end(child);
  close(fds[1]);
  if (errors[1] >= 0) {
    close(errors[1]);
    errors[1] = -1;
  }

  const auto deadline =
      started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_seconds));
  const bool exited = watch_child(child, fds[0], errors[0], deadline, interrupted_work, ending);
  // The child, when it timed out, and anything it left in its group.
  kill(-child, SIGKILL);
  if (!exited) {
    wait_for(child, ending.end.wait_status);
  }
  remove_group_to_end(child);
  ending.strays = end_stray_processes(child);
  close(fds[0]);
  close_errors();
  ending.started = true;
  ending.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return ending;
}

}  // namespace sbhost
