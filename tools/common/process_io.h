// Small POSIX pieces that the child runner, the batch and the exit guard
// share: waiting for a child, naming a signal, writing a whole text.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sbhost {

// Waits for `child` to end, through interruptions, and sets `wait_status`.
void wait_for(pid_t child, int& wait_status);

// "signal 11: Segmentation fault".
std::string signal_text(int number);

// Writes all of `text` to `fd`, retrying after interruptions.
void write_all(int fd, const std::string& text);

// Makes this process the child subreaper: a process that a plug-in starts
// in a child and sends off on its own (setsid(), a double fork) becomes
// this process's child when its parent ends, instead of init's, and
// end_stray_processes() finds it.
void become_subreaper();

// Kills and reaps every child of this process but `known`, with its
// process group, and those that become children as they end; answers how
// many there were that had left process group `group` (setsid()): those
// in it were ended with it.
std::int64_t end_stray_processes(pid_t group, const std::vector<pid_t>& known = {});

}  // namespace sbhost
