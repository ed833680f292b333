// A look at a library's file before the loader maps it. The loader trusts
// the ELF headers: a file cut short after them (an interrupted copy or
// download) is mapped past its end, and the first touch of a missing page
// kills the process with SIGBUS before any plug-in code runs.
#pragma once

#include <filesystem>

namespace sbhost {

// Throws Failure ("cannot load PATH: the file is cut short: ...") when the
// ELF headers describe more bytes than the file has. Files that are not ELF
// are left to the loader, which says so.
void check_library_file(const std::filesystem::path& path);

}  // namespace sbhost
