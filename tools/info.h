// `sbhost info`: what a host sees of the plug-in, as a table for a terminal
// or as JSON for scripts.
#pragma once

#include <cstdint>
#include <string>

namespace sbhost {

// Prints to standard output; throws Failure when the plug-in cannot be
// loaded.
int run_info(const std::string& plugin, bool json);

// A four-character code as eight hexadecimal digits ("0x52763532").
std::string hex_code(std::int32_t code);

// `text` as a JSON string, quotes included: valid UTF-8 as it is, any other
// text read as Latin-1 (host::as_utf8), control characters escaped, so any
// text a plug-in writes gives valid JSON.
std::string json_string(const std::string& text);

}  // namespace sbhost
