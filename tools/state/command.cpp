#include "tools/state/command.h"

namespace sbhost {

namespace {

void add_plugin(CLI::App* command, StateOptions& options) {
  command->add_option("--plugin", options.plugin, "Plug-in library (default: the one built beside sbhost)")
      ->type_name("PATH");
}

void add_output(CLI::App* command, StateOptions& options) {
  command->add_option("-o,--output", options.output, "The state file written, JSON")->type_name("FILE.json");
}

void add_any_plugin(CLI::App* command, StateOptions& options) {
  command->add_flag("--state-any-plugin", options.any_plugin,
                    "Load a state made for a plug-in of another unique id or parameter count");
}

}  // namespace

CLI::App* add_state_command(CLI::App& app, StateOptions& options) {
  CLI::App* state = app.add_subcommand("state", "A plug-in's state as a file: save it, show it, take it from Ardour");
  state->require_subcommand(1);

  CLI::App* save = state->add_subcommand(
      "save", "Write what a fresh instance holds after --state, --program and --set, in that order, as render loads");
  add_plugin(save, options);
  save->add_option("--state", options.state, "An earlier state file to start from")->type_name("FILE.json");
  save->add_option("--program", options.program, "Program to select, by index or name")->type_name("N");
  save->add_option("--set", options.settings,
                   R"(Set a parameter by index or title to a normalised value ("sin mix=0.5"); repeatable)")
      ->type_name("PARAM=VALUE");
  add_any_plugin(save, options);
  add_output(save, options);
  save->callback([&options] { options.action = StateAction::SAVE; });

  CLI::App* show = state->add_subcommand("show", "Print a state file as a table, or normalised as JSON");
  show->add_option("FILE", options.file, "The state file")->type_name("FILE.json")->required();
  show->add_flag("--json", options.json, "Print the normalised document instead of a table");
  show->callback([&options] { options.action = StateAction::SHOW; });

  CLI::App* ardour = state->add_subcommand(
      "from-ardour", "Write the state that a Linux VST 2 plug-in has in an Ardour 7 session file");
  ardour->add_option("SESSION", options.session, "The session file")->type_name("SESSION.ardour")->required();
  ardour->add_option("--route", options.route, "The track or bus that holds the plug-in, by name")->type_name("NAME");
  ardour
      ->add_option("--position", options.position,
                   "Which of the route's plug-ins, counted from 1 in the route's order (default: its only Linux VST "
                   "2 plug-in)")
      ->type_name("K");
  add_plugin(ardour, options);
  add_any_plugin(ardour, options);
  add_output(ardour, options);
  ardour->callback([&options] { options.action = StateAction::FROM_ARDOUR; });
  return state;
}

}  // namespace sbhost
