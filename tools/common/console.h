// Where sbhost's own output goes. A plug-in's code may print to standard
// output; that must never mix into what scripts read (`info --json`), so
// the tool writes through a stream of its own and standard output itself is
// pointed at standard error.
#pragma once

#include <cstdio>
#include <string_view>

namespace sbhost {

// Takes standard output for the tool alone: afterwards anything written to
// file descriptor 1 or to `stdout` (a plug-in's printf) goes to standard
// error. Call once, before any plug-in is loaded.
void take_standard_output();

// The tool's own standard output: `stdout` until take_standard_output().
std::FILE* out();

// "sbhost: warning: ..." and "sbhost: note: ..." on standard error, each
// one line (see one_line()).
void warn(std::string_view message);
void note(std::string_view message);

}  // namespace sbhost
