// Small POSIX pieces that the child runner, the batch and the exit guard
// share: waiting for a child, naming a signal, writing a whole text.
#pragma once

#include <sys/types.h>

#include <string>

namespace sbhost {

// Waits for `child` to end, through interruptions, and sets `wait_status`.
void wait_for(pid_t child, int& wait_status);

// "signal 11: Segmentation fault".
std::string signal_text(int number);

// Writes all of `text` to `fd`, retrying after interruptions.
void write_all(int fd, const std::string& text);

}  // namespace sbhost
