// Ctrl-C, kill and a hang-up while sbhost works. It stops between blocks,
// removes what it started (the unnamed output, a scan's child), says so, and
// then ends by the same signal, so that a shell or a loop around it sees an
// interruption and not an error. A signal that was ignored when sbhost
// started (nohup ignores the hang-up) stays ignored.
#pragma once

#include <array>
#include <csignal>
#include <string>

#include "tools/common/failure.h"

namespace sbhost {

// While one lives, SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT and SIGXFSZ
// are noted instead of ending the process; the one before it is put back
// at the end. A second one (a second Ctrl-C, a SIGTERM after it) ends the
// process at once by that signal, after removing the temporaries of
// SafeOutput and passing it on to the groups of add_group_to_end(): the
// user asked twice. A write that hits the file-size limit fails with "File too
// large" and the process ends by SIGXFSZ.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
  InterruptGuard(InterruptGuard&&) = delete;
  InterruptGuard& operator=(InterruptGuard&&) = delete;

 private:
  static constexpr std::array<int, 6> SIGNALS{SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGXFSZ};
  std::array<struct sigaction, SIGNALS.size()> previous_{};
  std::array<bool, SIGNALS.size()> caught_{};
};

// What an interrupted command throws; sbhost.cpp ends the process by its
// signal once the stack has been unwound.
class Interrupted : public Failure {
 public:
  explicit Interrupted(int signal, const char* what_stopped);
  [[nodiscard]] int signal() const { return signal_; }

 private:
  int signal_;
};

// The signal noted since the guard began, or 0.
int interruption();

// Throws Interrupted when a signal was noted; `what_stopped` ends the
// message ("nothing written").
void stop_if_interrupted(const char* what_stopped);

// The process groups that a second signal is passed on to before the
// process ends: a child of run_in_child() or a batch's renders, while they
// run. Their own handlers end them at once, or the signal's default does.
void add_group_to_end(int group);
void remove_group_to_end(int group);

// A time limit on the whole process, to the microsecond: at `seconds`,
// however stuck a plug-in is, the temporaries are removed, `message` is
// written to standard error and the process ends with status 2. Cancelled
// when it dies.
class Deadline {
 public:
  Deadline(double seconds, const std::string& message);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  Deadline(Deadline&&) = delete;
  Deadline& operator=(Deadline&&) = delete;

 private:
  struct sigaction previous_ {};
};

// Ends the process by `signal`, as if it had never been caught.
[[noreturn]] void end_by_signal(int signal);

}  // namespace sbhost
