#include "tools/info/command.h"

#include <string>

#include <CLI/CLI.hpp>

#include "tools/common/command_line.h"
#include "tools/info/info.h"

namespace sbhost {

namespace {

struct InfoOptions {
  std::string plugin;
  bool json = false;
};

// What the command line gave; one command line is read per process.
InfoOptions& given_info() {
  static InfoOptions options;
  return options;
}

}  // namespace

void declare_info(CLI::App& command) {
  add_plugin_option(command, given_info().plugin);
  command.add_flag("--json", given_info().json, "Print JSON for scripts instead of a table");
}

int run_info_command(const CLI::App& command) {
  refuse_empty(command, "--plugin", EMPTY_PLUGIN);
  return run_info(given_info().plugin, given_info().json);
}

}  // namespace sbhost
