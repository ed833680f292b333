// Where the tool finds the plug-in when the user names none.
#pragma once

#include <filesystem>
#include <string>

#include "host/plugin_host.h"

namespace sbhost {

// The plug-in built with this tool: found from the executable's own place,
// never from the working directory.
std::filesystem::path default_plugin_path();

// Loads the plug-in at `path`, or the default one when `path` is empty, and
// makes one effect. Throws Failure with a one-line reason.
host::Effect load_plugin(const std::string& path);

}  // namespace sbhost
