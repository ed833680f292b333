// `sbhost info`: what a host sees of the plug-in, as a table for a terminal
// or as JSON for scripts.
#pragma once

#include <string>

namespace sbhost {

// Prints to standard output; throws Failure when the plug-in cannot be
// loaded.
int run_info(const std::string& plugin, bool json);

}  // namespace sbhost
