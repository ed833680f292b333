// A plug-in that crashes (a bad access, an abort, a trap) in a single
// render or in `info`: sbhost says so on a line of its own, removes the
// output it had begun and ends with status 2, as a batch reports a crashed
// file, instead of dying by the signal with no word. It runs in-process: a
// handler armed for the command's length, using only calls that are safe
// in a signal handler; nothing is forked, so it costs nothing while the
// plug-in runs. What the plug-in wrote on standard error came before, on
// the same stream.
#pragma once

namespace sbhost {

// While one lives, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP and
// SIGSYS end the process with the report; the handlers before are put back
// at the end. `consequence` ends the line ("; nothing written").
class CrashGuard {
 public:
  explicit CrashGuard(const char* consequence);
  ~CrashGuard();
  CrashGuard(const CrashGuard&) = delete;
  CrashGuard& operator=(const CrashGuard&) = delete;
  CrashGuard(CrashGuard&&) = delete;
  CrashGuard& operator=(CrashGuard&&) = delete;
};

// What the plug-in is doing, for the report: a string that lives for ever
// ("loading", "processing"). Only a store: safe in the processing loop.
void crash_stage(const char* stage);

}  // namespace sbhost
