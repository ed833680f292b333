// Where the tool finds the plug-in when the user names none.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/plugin_host.h"

namespace sbhost {

// The plug-in built with this tool: found from the executable's own place,
// never from the working directory.
std::filesystem::path default_plugin_path();

// The folders a scan searches when none is given, and where a plug-in
// named without a slash is looked for: those of VST_PATH (colon-separated),
// else ~/.vst, /usr/local/lib/vst, /usr/local/lib/lxvst, /usr/lib/vst and
// /usr/lib/lxvst.
std::vector<std::string> default_scan_folders();

// The library that `name` means: a name with a slash is a path; a bare
// name is the file in the working folder when there is one, else the first
// of that name in the scan's folders (each searched directly, then below).
// Throws Failure listing where it looked.
std::filesystem::path find_plugin(const std::string& name);

// Loads the plug-in at `path`, or the default one when `path` is empty, and
// makes one effect. Throws Failure with a one-line reason.
host::Effect load_plugin(const std::string& path);

}  // namespace sbhost
