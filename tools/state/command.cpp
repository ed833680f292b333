/*
 * Turns the command line of the state command into one StateOptions and runs it. declare_state
 * binds the CLI11 options of three subcommands to fields of a single static object, which CLI11
 * fills while it parses. run_state_command then finds the subcommand that was given, sets the
 * action to match, checks for empty values and passes the object to run_state. The calls must come
 * in that order: declare, parse, run.
 */
#include "tools/state/command.h"

#include <CLI/CLI.hpp>

#include "tools/common/command_line.h"
#include "tools/state/state.h"

namespace sbhost {

namespace {

// What the command line gave; one command line is read per process.
StateOptions& given_state() {
  // CLI11 keeps references to these fields and writes to them during parsing, after declare_state
  // has returned, so the object has to outlive that call.
  static StateOptions options;
  return options;
}

constexpr const char* ANY_PLUGIN_HELP = "Load a state made for a plug-in of another unique id or parameter count";
constexpr const char* EMPTY_OUTPUT = "-o names no file: give the state file to write";

void add_output(CLI::App& command) {
  command.add_option("-o,--output", given_state().output, "The state file written, JSON")->type_name("FILE.json");
}

}  // namespace

void declare_state(CLI::App& command) {
  StateOptions& options = given_state();
  // Exactly one subcommand must be given. The last branch of run_state_command relies on this to
  // mean `show`.
  command.require_subcommand(1);

  CLI::App* save = command.add_subcommand(
      "save",
      "Write what a fresh instance holds after --state, --program and --set, loaded in that order as render does");
  add_plugin_option(*save, options.plugin);
  save->add_option("--state", options.state, "An earlier state file to start from")->type_name("FILE.json");
  save->add_option("--program", options.program, "Program to select, by index or name")->type_name("N");
  // The field is a vector, so repeated options add up in the order typed: --set a=0.1 --set b=0.2
  // gives two entries.
  save->add_option("--set", options.settings,
                   R"(Set a parameter by index or title to a normalised value ("sin mix=0.5"); repeatable)")
      ->type_name("PARAM=VALUE");
  save->add_flag("--state-any-plugin", options.any_plugin, ANY_PLUGIN_HELP);
  add_output(*save);

  CLI::App* show = command.add_subcommand("show", "Print a state file as a table, or normalised as JSON");
  show->add_option("FILE", options.file, "The state file")->type_name("FILE.json")->required();
  show->add_flag("--json", options.json, "Print the normalised document instead of a table");

  CLI::App* ardour =
      command.add_subcommand("from-ardour", "Write the state that a Linux VST 2 plug-in has in an Ardour 7 session");
  ardour->add_option("SESSION", options.session, "The session file")->type_name("SESSION.ardour")->required();
  ardour->add_option("--route", options.route, "The track or bus that holds the plug-in, by name")->type_name("NAME");
  // Kept as text, so that an empty string can stand for a position not given; from_ardour turns it
  // into a number.
  ardour
      ->add_option("--position", options.position,
                   "Which of the route's plug-ins, counted from 1 in the route's order (default: its only Linux VST 2 "
                   "plug-in)")
      ->type_name("K");
  add_plugin_option(*ardour, options.plugin);
  ardour->add_flag("--state-any-plugin", options.any_plugin, ANY_PLUGIN_HELP);
  add_output(*ardour);
}

int run_state_command(const CLI::App& command) {
  StateOptions& options = given_state();
  // The names must match those in declare_state, since get_subcommand throws for a name it doesn't
  // know.
  if (const CLI::App* save = command.get_subcommand("save"); save->parsed()) {
    options.action = StateAction::SAVE;
    // An option left out and one given as "" both leave an empty field, which later code reads as
    // left out: an empty plugin selects the default one. The parsed command still tells the two
    // apart.
    refuse_empty(*save, "--plugin", EMPTY_PLUGIN);
    refuse_empty(*save, "--state", "--state names no file; leave it out to start from the plug-in's own state");
    refuse_empty(*save, "--program",
                 "--program is empty: give an index or a name, or leave it out for the plug-in's own choice");
    refuse_empty(*save, "--output", EMPTY_OUTPUT);
  } else if (const CLI::App* ardour = command.get_subcommand("from-ardour"); ardour->parsed()) {
    options.action = StateAction::FROM_ARDOUR;
    refuse_empty(*ardour, "--plugin", EMPTY_PLUGIN);
    refuse_empty(*ardour, "--route", "--route names no track: give the name of the track or bus");
    refuse_empty(*ardour, "--output", EMPTY_OUTPUT);
  } else {
    options.action = StateAction::SHOW;
  }
  return run_state(options);
}

}  // namespace sbhost
