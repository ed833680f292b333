// Ctrl-C, kill and a hang-up while sbhost works. It stops between blocks,
// removes what it started (the unnamed output, a scan's child), says so, and
// then ends by the same signal, so that a shell or a loop around it sees an
// interruption and not an error. A signal that was ignored when sbhost
// started (nohup ignores the hang-up) stays ignored.
#pragma once

#include <array>
#include <csignal>

#include "tools/common/failure.h"

namespace sbhost {

// While one lives, SIGINT, SIGTERM and SIGHUP are noted instead of ending
// the process; the one before it is put back at the end.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
  InterruptGuard(InterruptGuard&&) = delete;
  InterruptGuard& operator=(InterruptGuard&&) = delete;

 private:
  static constexpr std::array<int, 3> SIGNALS{SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> previous_{};
  std::array<bool, 3> caught_{};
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

// Ends the process by `signal`, as if it had never been caught.
[[noreturn]] void end_by_signal(int signal);

}  // namespace sbhost
