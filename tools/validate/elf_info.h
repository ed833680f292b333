// What the library file itself says, read from its ELF headers without
// loading it: what it exports, whether it asks for an executable stack, and
// the newest C library version it needs.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sbhost::validate {

struct ElfFacts {
  std::vector<std::string> exports;  // defined dynamic symbols of default visibility
  bool has_stack_header = false;     // a PT_GNU_STACK entry
  bool executable_stack = false;
  std::string newest_glibc;  // "2.34", empty when it needs none
};

// Throws std::runtime_error for a file that is not an ELF library of this
// machine's class.
ElfFacts read_elf(const std::string& path);

// "2.34" against "2.36": negative, zero or positive as strcmp.
int compare_versions(const std::string& a, const std::string& b);

// Whether a library that needs C library `needed` (empty: none) cannot load
// where the C library is `build`.
bool needs_newer_glibc(const std::string& needed, const std::string& build);

}  // namespace sbhost::validate
