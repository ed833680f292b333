// `sbhost scan`: every VST 2 library under some folders, each tried in a
// child process with a time limit, so that one that crashes or hangs is
// reported and the scan goes on.
#pragma once

#include <string>
#include <vector>

#include "tools/common/plugin_path.h"

namespace sbhost {

struct ScanOptions {
  std::vector<std::string> folders;  // empty: VST_PATH, else the usual folders
  std::string timeout = "10";        // seconds per library
  bool json = false;
};

// Prints one line per library (or one JSON document) to standard output;
// throws Failure for bad options.
int run_scan(const ScanOptions& options);

}  // namespace sbhost
