// `sbhost info`: what a host sees of the plug-in, as a table for a terminal
// or as JSON for scripts.
#pragma once

#include <string>

namespace sbhost {

// Prints to standard output; throws Failure when the plug-in cannot be
// loaded.
int run_info(const std::string& plugin, bool json);

// `text` as a JSON string, quotes included. Bytes outside printable ASCII
// are escaped, each as the character of the same number (Latin-1), so any
// text a plug-in writes gives valid JSON.
std::string json_string(const std::string& text);

}  // namespace sbhost
