// Running `sbhost validate` from the tests, with the decimal-comma locale
// the build made (LOCPATH), so that the locale check has one to try.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_support.h"

namespace validate_test {

inline cli_test::RunResult run_validate(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  std::vector<std::string> all{"validate"};
  all.insert(all.end(), args.begin(), args.end());
  return cli_test::run_sbhost(all, cwd, {}, {{"LOCPATH", SB_VALIDATE_LOCALE_DIR}});
}

inline std::string fixture_path(const std::string& name) {
  return (std::filesystem::path(SB_VALIDATE_FIXTURE_DIR) / (name + SB_MODULE_SUFFIX)).string();
}

}  // namespace validate_test
