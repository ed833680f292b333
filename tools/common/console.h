// Where sbhost's own output goes. A plug-in's code may print to standard
// output; that must never mix into what scripts read (`info --json`), so
// the tool writes through a stream of its own and standard output itself is
// pointed at standard error.
//
// A failed write to standard output is an error: the command's status
// becomes 2, as GNU tools report a write error (finish_output()). A failed
// write to standard error is lost in silence: it never aborts and never
// changes the status.
#pragma once

#include <cstdio>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace sbhost {

// Called first in main: any of descriptors 0 to 2 that is closed is opened
// on /dev/null, so that no file sbhost opens takes its number. A closed
// standard output is opened for reading only: writing it fails, and the
// failure is reported as it would be for the descriptor closed.
void open_standard_streams();

// Takes standard output for the tool alone: afterwards anything written to
// file descriptor 1 or to `stdout` (a plug-in's printf) goes to standard
// error. Call once, before any plug-in is loaded.
void take_standard_output();

// The tool's own standard output: `stdout` until take_standard_output().
std::FILE* out();

// Writes to out(); a failure is kept for finish_output(), never thrown.
void put_out(std::string_view text) noexcept;
// Writes to standard error, ignoring any failure.
void put_err(std::string_view text) noexcept;

template <typename... Args>
void print_out(fmt::format_string<Args...> format, Args&&... args) {
  put_out(fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void print_err(fmt::format_string<Args...> format, Args&&... args) {
  put_err(fmt::format(format, std::forward<Args>(args)...));
}

// Flushes out() (and the standard output that help used); answers `status`,
// or 2 after saying "sbhost: error: cannot write standard output: ..."
// when anything written there was lost.
int finish_output(int status) noexcept;

// "sbhost: warning: ..." and "sbhost: note: ..." on standard error, each
// one line (see one_line()).
void warn(std::string_view message);
void note(std::string_view message);

}  // namespace sbhost
