// What a name on the command line leads to. sbhost reads and writes regular
// files only: opening a FIFO blocks until someone writes it, a device such
// as /dev/zero never ends, and replacing either by a file destroys it.
#pragma once

#include <filesystem>
#include <string>

namespace sbhost {

// "a FIFO", "a character device", "a directory", ... for a stat mode.
std::string kind_of_file(unsigned mode);

// Throws Failure unless `path`, links followed, is a regular file: "`what`
// `path` is a FIFO, not a regular file". A missing file is left for the
// caller's own message; answers whether it exists.
bool require_regular_file(const std::filesystem::path& path, const std::string& what);

}  // namespace sbhost
