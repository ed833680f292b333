#include "tools/common/early_exit.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "tools/common/failure.h"
#include "tools/common/process_io.h"
#include "tools/common/safe_output.h"

namespace sbhost {

namespace {

std::atomic<bool> finished{false};
std::atomic<const char*> consequence{""};
std::atomic<int> report_fd{-1};
std::atomic<pid_t> installer{0};
std::string report_text;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): set once, in a child

extern "C" void on_exit_handlers() {
  // A process the plug-in forked inherits the handler: its exit is its own.
  if (getpid() != installer.load()) {
    return;
  }
  if (const int fd = report_fd; fd >= 0) {
    // The exit goes on with the plug-in's status, which the parent sees.
    write_all(fd, report_text);
    return;
  }
  if (finished) {
    return;
  }
  remove_temporaries();
  const std::string reason = "the plug-in ended the process before sbhost was done";
  write_all(STDERR_FILENO, "sbhost: error: " + reason + consequence.load() + "\n");
  // Nothing of ours may run after a plug-in's exit: its library may be gone.
  _exit(STATUS_ERROR);
}

}  // namespace

void guard_against_early_exit() {
  installer = getpid();
  (void)std::atexit(on_exit_handlers);
  (void)std::at_quick_exit(on_exit_handlers);
}

void finish_normally() { finished = true; }

void set_early_exit_consequence(const char* text) { consequence = text; }

void report_early_exit_to(int fd, std::string report) {
  report_text = std::move(report);
  report_fd = fd;
  installer = getpid();
}

}  // namespace sbhost
