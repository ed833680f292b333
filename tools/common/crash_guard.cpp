/*
 * Turns a fatal signal into one error line and exit status STATUS_ERROR while a CrashGuard lives.
 * The constructor prepares the signal texts in static buffers before it arms on_crash(), so the
 * handler builds no strings. crash_stage() swaps a pointer that the handler loads, so the line
 * tells the latest stage.
 */
#include "tools/common/crash_guard.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <string>

#include "tools/common/failure.h"
#include "tools/common/process_io.h"
#include "tools/common/safe_output.h"

namespace sbhost {

namespace {

constexpr std::array<int, 7> SIGNALS{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr std::size_t TEXT_ROOM = 128;

// Filled before the handlers are armed: the handler only reads them.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
std::array<std::array<char, TEXT_ROOM>, SIGNALS.size()> signal_texts{};
// One slot per signal: a second guard built while one lives would overwrite these with on_crash
// itself.
std::array<struct sigaction, SIGNALS.size()> previous{};
std::atomic<const char*> current_stage{"loading the plug-in"};
std::atomic<const char*> lost_text{""};
// Room for a stack overflow's handler.
std::array<char, 65536> handler_stack{};
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

void say(const char* text) {
  std::size_t left = std::strlen(text);
  // write() may take only part of the text, so the rest is sent again; an error ends the attempt.
  while (left > 0) {
    const ssize_t wrote = write(STDERR_FILENO, text, left);
    if (wrote <= 0) {
      return;
    }
    text += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
}

extern "C" void on_crash(int signal) {
  // Every output's temporary, where it has a name.
  remove_temporaries();
  const char* name = "a signal";
  for (std::size_t i = 0; i < SIGNALS.size(); ++i) {
    if (SIGNALS[i] == signal) {
      name = signal_texts[i].data();
    }
  }
  say("sbhost: error: the plug-in crashed (");
  say(name);
  say(") during ");
  say(current_stage.load());
  say(lost_text.load());
  say("\n");
  _exit(STATUS_ERROR);
}

}  // namespace

CrashGuard::CrashGuard(const char* consequence) {
  lost_text = consequence;
  stack_t alternate{};
  alternate.ss_sp = handler_stack.data();
  alternate.ss_size = handler_stack.size();
  (void)sigaltstack(&alternate, nullptr);
  for (std::size_t i = 0; i < SIGNALS.size(); ++i) {
    const std::string text = signal_text(SIGNALS[i]);
    // The last byte stays zero from the initialization, so a text of 128 characters or more is cut
    // to 127 and still terminated.
    std::strncpy(signal_texts[i].data(), text.c_str(), TEXT_ROOM - 1);
    struct sigaction action {};
    action.sa_handler = on_crash;
    // After a stack overflow the handler needs the other stack; with the reset, the same signal
    // raised again takes its default action instead of re-entering on_crash().
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGNALS[i], &action, &previous[i]);
  }
}

CrashGuard::~CrashGuard() {
  for (std::size_t i = 0; i < SIGNALS.size(); ++i) {
    sigaction(SIGNALS[i], &previous[i], nullptr);
  }
}

void crash_stage(const char* stage) { current_stage = stage; }

}  // namespace sbhost
