/*
 * Connects the validate command line to the validator. Declaring binds each option to a field of
 * one shared options object, parsing fills those fields, and running passes the same object on.
 * Declaration must therefore come before parsing, and parsing before the run.
 */
#include "tools/validate/command.h"

#include <string>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "tools/common/command_line.h"
#include "tools/validate/validate.h"

namespace sbhost {

namespace {

// What the command line gave; one command line is read per process.
ValidateOptions& given_validate() {
  // The parser keeps references to these fields and writes to them after declare_validate has
  // returned, so the object must outlive that call; a local one would leave them dangling.
  static ValidateOptions options;
  return options;
}

}  // namespace

void declare_validate(CLI::App& command) {
  ValidateOptions& options = given_validate();
  CLI::App* validate = &command;
  validate->footer("Checks (name, enabled from strictness, what it checks):\n" + validate_check_list());
  add_plugin_option(command, options.plugin);
  // type_name and default_str only shape the help text. The value used when an option is absent is
  // the one its field already holds, which is why the default shown is taken from there.
  validate
      ->add_option("--strictness", options.strictness,
                   fmt::format("{} (loads and plays) to {} (every check, hardest)", validate::MIN_STRICTNESS,
                               validate::MAX_STRICTNESS))
      ->type_name(fmt::format("{}-{}", validate::MIN_STRICTNESS, validate::MAX_STRICTNESS))
      ->default_str(std::to_string(options.strictness));
  // The delimiter splits one argument into several entries: "load,params" gives two names.
  validate->add_option("--only", options.only, "Run only these checks (with load, which describes the plug-in)")
      ->type_name("CHECK,...")
      ->delimiter(',');
  validate->add_option("--skip", options.skip, "Leave these checks out")->type_name("CHECK,...")->delimiter(',');
  validate->add_option("--seed", options.seed, "Seed of the randomised checks (default: a fresh one, printed)")
      ->type_name("N");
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
  // An empty plug-in argument is refused before any validation starts.
  refuse_empty(command, "--plugin", EMPTY_PLUGIN);
  return run_validate(given_validate());
}

}  // namespace sbhost
