/*
 * Binds the scan's options to one ScanOptions shared by both functions: declare_scan registers its
 * fields, parsing fills them, and run_scan_command passes them to run_scan, so it must run last.
 */
#include "tools/scan/command.h"

#include <CLI/CLI.hpp>

#include "tools/scan/scan.h"

namespace sbhost {

namespace {

// What the command line gave; one command line is read per process.
ScanOptions& given_scan() {
  // Static because the parser keeps references to these fields and writes to them after
  // declare_scan has returned.
  static ScanOptions options;
  return options;
}

}  // namespace

void declare_scan(CLI::App& command) {
  ScanOptions& options = given_scan();
  command
      .add_option("DIR", options.folders,
                  "Folders searched recursively (default: those of VST_PATH, else ~/.vst, ~/.lxvst, "
                  "/usr/local/lib/vst, /usr/local/lib/lxvst, /usr/lib/vst and /usr/lib/lxvst)")
      ->type_name("DIR");
  command.add_option("--timeout", options.timeout, "Seconds a library may take before it counts as hanging")
      ->type_name("SECONDS")
      ->default_str(options.timeout);
  command.add_flag("--json", options.json, "Print one JSON document for scripts instead of lines");
}

int run_scan_command(const CLI::App& /*command*/) { return run_scan(given_scan()); }

}  // namespace sbhost
