// A plug-in may end the process itself: exit(0) in its entry or in any
// request. The C library then runs the exit handlers, and without a guard
// sbhost would end with the plug-in's status, 0 for a plug-in that "quit
// cleanly", and no output: a failure reported as success.
#pragma once

#include <string>

namespace sbhost {

// Called first in main: from here an exit before finish_normally() ends
// the process with an error message and status 2 instead, after removing
// SafeOutput's temporaries. Only in this process: a helper process that a
// plug-in forked ends as its own exit says, without a word of ours.
void guard_against_early_exit();

// Called when sbhost's own work is done, just before main returns, and in
// a child process, whose exit status its parent judges.
void finish_normally();

// What the message adds to say what is lost ("nothing written").
void set_early_exit_consequence(const char* text);

// In a scan's child: an early exit writes `report` to `fd` as the child's
// answer, and the child then ends with the status the plug-in gave.
void report_early_exit_to(int fd, std::string report);

}  // namespace sbhost
