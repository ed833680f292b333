#include "tools/diff/command.h"

#include <string>

#include <CLI/CLI.hpp>

#include "tools/diff/diff.h"

namespace sbhost {

namespace {

struct DiffOptions {
  std::string first;
  std::string second;
};

// What the command line gave; one command line is read per process.
DiffOptions& given_diff() {
  static DiffOptions options;
  return options;
}

}  // namespace

void declare_diff(CLI::App& command) {
  command.add_option("A", given_diff().first, "First audio file")->type_name("FILE")->required();
  command.add_option("B", given_diff().second, "Second audio file")->type_name("FILE")->required();
}

int run_diff_command(const CLI::App& /*command*/) { return run_diff(given_diff().first, given_diff().second); }

}  // namespace sbhost
