#include "tools/validate/command.h"

#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/common/command_line.h"
#include "tools/common/number.h"
#include "tools/validate/validate.h"

namespace sbhost {

namespace {

// What the command line gave; one command line is read per process.
ValidateOptions& given() {
  static ValidateOptions options;
  return options;
}

}  // namespace

void declare_validate(CLI::App& command) {
  ValidateOptions& options = given();
  CLI::App* validate = &command;
  validate->footer("Checks (name, enabled from strictness, what it checks):\n" + validate_check_list());
  add_plugin_option(command, options.plugin);
  validate->add_option("--strictness", options.strictness, "1 (loads and plays) to 10 (every check, hardest)")
      ->type_name("1-10")
      ->default_str(std::to_string(options.strictness));
  validate->add_option("--only", options.only, "Run only these checks (with load, which describes the plug-in)")
      ->type_name("CHECK,...")
      ->delimiter(',');
  validate->add_option("--skip", options.skip, "Leave these checks out")->type_name("CHECK,...")->delimiter(',');
  validate->add_option("--seed", options.seed, "Seed of the randomised checks (default: a fresh one, printed)")
      ->type_name("N")
      // CLI11 would take -1, and anything past the largest, as the largest.
      ->check([](const std::string& text) {
        return parse_number<std::uint64_t>(text, 0, UINT64_MAX)
                   ? std::string()
                   : "\"" + text + "\" is not a whole number from 0 to 18446744073709551615";
      });
  validate
      ->add_option("--repeat", options.repeat, "Run each randomised check N times, with the seed, the seed + 1, ...")
      ->type_name("N")
      ->default_str(std::to_string(options.repeat));
  validate->add_option("--timeout", options.timeout, "Seconds each check may take before it counts as hanging")
      ->type_name("SECONDS")
      ->default_str(options.timeout);
  validate->add_flag("--json", options.json, "Print one JSON document instead of lines");
  validate->add_option("--junit", options.junit, "Also write the results as a JUnit XML file")->type_name("FILE");
}

int run_validate_command(const CLI::App& command) {
  refuse_empty(command, "--plugin", EMPTY_PLUGIN);
  return run_validate(given());
}

}  // namespace sbhost
