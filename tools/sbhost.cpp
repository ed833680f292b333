// sbhost: a command-line host for the plug-in. Its subcommands, in the order
// the help lists them; each folder's command.cpp declares its options and
// runs it.
#include <array>

#include "tools/common/command_line.h"
#include "tools/diff/command.h"
#include "tools/info/command.h"
#include "tools/render/command.h"
#include "tools/scan/command.h"
#include "tools/validate/command.h"

namespace {

// Each entry pairs a declare function with the run function of the same subcommand. They belong
// together: scan's run function, for one, reads the options its declare function bound. The text
// of exit statuses is plain prose that nothing here checks against the code, so a change to what a
// run function returns needs the same change here. The array's size is written out: one entry too
// many does not compile, but a size left too large does, with an unfilled entry at the end.
constexpr std::array<sbhost::Subcommand, 5> SUBCOMMANDS{{
    {"info", "Show what a host sees: the record, the programs and the parameters",
     "0: shown; 2: an error, or the plug-in crashed", sbhost::declare_info, sbhost::run_info_command},
    {"render", "Play an audio file, or the built-in demo, through the plug-in",
     "0: every output written (or the plan shown); 2: an error, a file of a batch failed, or the plug-in crashed",
     sbhost::declare_render, sbhost::run_render_command},
    {"scan", "List every VST 2 library under the folders, each tried in a child process with a time limit",
     "0: every plug-in loaded and closed (a library that is no plug-in at all is no failure); 1: a plug-in failed, "
     "or a folder could not be read; 2: an error",
     sbhost::declare_scan, sbhost::run_scan_command},
    {"validate", "Check a VST 2 effect as validators do: every check in a child process of its own with a time limit",
     "0: no check failed; 1: a check failed; 2: an error", sbhost::declare_validate, sbhost::run_validate_command},
    {"diff", "Compare two audio files sample for sample; exit 0 only if identical",
     "0: identical; 1: they differ (samples, length, rate or channels); 2: an error", sbhost::declare_diff,
     sbhost::run_diff_command},
}};

}  // namespace

// The value returned here becomes the process's exit status.
int main(int argc, char** argv) { return sbhost::run_command_line(SUBCOMMANDS, argc, argv); }
