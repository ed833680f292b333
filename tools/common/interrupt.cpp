/*
 * Turns signals into an orderly stop or an immediate end. InterruptGuard installs a handler that
 * notes the first signal in a flag; working code polls the flag through stop_if_interrupted and
 * unwinds by exception, while a second signal ends the process from the handler itself. Deadline
 * ends it from a handler too, driven by a real-time timer. Both handlers read one table of process
 * groups, whose places are taken and freed by atomic exchange, so a signal may arrive in the
 * middle of a change.
 */
#include "tools/common/interrupt.h"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "tools/common/safe_output.h"

namespace sbhost {

namespace {

volatile std::sig_atomic_t noted = 0;
// As many as a batch runs at once, and one more.
constexpr std::size_t GROUPS = 1025;
std::array<std::atomic<int>, GROUPS> groups_to_end{};  // 0: a free place

extern "C" void on_interrupt(int signal) {
  if (noted == 0) {
    noted = signal;
    return;
  }
  // Asked again: no more waiting for a plug-in to return.
  const int saved = errno;
  remove_temporaries();
  for (const std::atomic<int>& group : groups_to_end) {
    // A free place must be skipped: kill with 0 would signal our own process group. A negative
    // number addresses the whole group of that id.
    if (const int g = group.load(); g > 0) {
      kill(-static_cast<pid_t>(g), signal);
    }
  }
  errno = saved;
  end_by_signal(signal);
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGPIPE:
      return "SIGPIPE";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGXFSZ:
      return "SIGXFSZ";
    default:
      return "signal " + std::to_string(signal);
  }
}

}  // namespace

InterruptGuard::InterruptGuard() {
  // Cleared before the handlers go in, so a signal noted under an earlier guard does not stop the
  // work under this one.
  noted = 0;
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < SIGNALS.size(); ++i) {
    sigaction(SIGNALS[i], nullptr, &previous_[i]);
    // Who started us ignores it on our behalf: so must we.
    caught_[i] = previous_[i].sa_handler != SIG_IGN;
    if (caught_[i]) {
      sigaction(SIGNALS[i], &action, nullptr);
    }
  }
}

InterruptGuard::~InterruptGuard() {
  for (std::size_t i = 0; i < SIGNALS.size(); ++i) {
    if (caught_[i]) {
      sigaction(SIGNALS[i], &previous_[i], nullptr);
    }
  }
}

Interrupted::Interrupted(int signal, const char* what_stopped)
    : Failure("interrupted by " + signal_name(signal) + "; " + what_stopped), signal_(signal) {}

int interruption() { return noted; }

void stop_if_interrupted(const char* what_stopped) {
  if (noted != 0) {
    throw Interrupted(noted, what_stopped);
  }
}

namespace {

// The deadline's words, ready before the timer runs: a handler may not
// allocate.
std::array<char, 512> deadline_text{};
std::size_t deadline_bytes = 0;

extern "C" void on_deadline(int /*signal*/) {
  remove_temporaries();
  for (const std::atomic<int>& group : groups_to_end) {
    if (const int g = group.load(); g > 0) {
      // SIGKILL cannot be caught or ignored, so a stuck child cannot outlive the deadline by its
      // own handlers.
      kill(-static_cast<pid_t>(g), SIGKILL);
    }
  }
  [[maybe_unused]] const ssize_t wrote = write(STDERR_FILENO, deadline_text.data(), deadline_bytes);
  _exit(2);
}

}  // namespace

Deadline::Deadline(double seconds, const std::string& message) {
  const std::string line = "sbhost: error: " + message + "\n";
  // A longer message is cut to the 512 bytes of the buffer.
  deadline_bytes = std::min(line.size(), deadline_text.size());
  std::memcpy(deadline_text.data(), line.data(), deadline_bytes);
  struct sigaction action {};
  action.sa_handler = on_deadline;
  sigemptyset(&action.sa_mask);
  // Installed before the timer starts, because SIGALRM's default action would end the process
  // without the clean-up or the message.
  sigaction(SIGALRM, &action, &previous_);
  // Rounded up: a limit below a microsecond cut to 0 would disarm the timer.
  const auto micro = std::max(1LL, static_cast<long long>(std::ceil(seconds * 1e6)));
  itimerval timer{};
  // 2.5 seconds are 2500000 microseconds, split into 2 s and 500000 us. The interval stays 0, so
  // the timer fires once.
  timer.it_value.tv_sec = static_cast<time_t>(micro / 1000000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(micro % 1000000);
  setitimer(ITIMER_REAL, &timer, nullptr);
}

Deadline::~Deadline() {
  const itimerval off{};
  // The timer stops before the old action returns; the other way round, a late alarm would reach
  // that action.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous_, nullptr);
}

void add_group_to_end(int group) {
  for (std::atomic<int>& place : groups_to_end) {
    // A failed exchange overwrites this with the value it found, so it has to start at 0 again for
    // each place.
    int free = 0;
    if (place.compare_exchange_strong(free, group)) {
      return;
    }
  }
}

void remove_group_to_end(int group) {
  for (std::atomic<int>& place : groups_to_end) {
    int held = group;
    if (place.compare_exchange_strong(held, 0)) {
      return;
    }
  }
}

void end_by_signal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  // While a handler runs, its own signal is blocked and raise would only leave it pending;
  // unblocked, it ends the process at once.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  (void)raise(signal);
  // Only a signal that cannot end the process gets here.
  _exit(128 + signal);
}

}  // namespace sbhost
