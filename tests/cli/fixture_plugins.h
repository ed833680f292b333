// Where the tiny plug-ins that tests/cli/CMakeLists.txt builds are found:
// the well-behaved ones, which scan lists, and the hostile ones.
#pragma once

#include <string>

namespace cli_test {

inline std::string fixture(const std::string& name) {
  return std::string(SB_FIXTURE_DIR) + "/" + name + SB_MODULE_SUFFIX;
}

inline std::string hostile(const std::string& name) {
  return std::string(SB_HOSTILE_DIR) + "/" + name + SB_MODULE_SUFFIX;
}

}  // namespace cli_test
