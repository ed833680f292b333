// `sbhost state`: a plug-in's state as a file. `save` writes what a fresh
// instance holds after an earlier state, a program and values; `show`
// prints a state file; `from-ardour` writes the state that a plug-in has in
// an Ardour session.
#pragma once

#include <string>
#include <vector>

namespace sbhost {

enum class StateAction { SAVE, SHOW, FROM_ARDOUR };

// Every option as the user typed it.
struct StateOptions {
  StateAction action = StateAction::SAVE;
  std::string plugin;                 // empty: the plug-in built beside the tool
  std::string program;                // an index or a name; empty: none
  std::vector<std::string> settings;  // PARAM=VALUE, applied in order
  std::string state;                  // an earlier state to start from
  bool any_plugin = false;            // load a state made for another plug-in
  std::string output;                 // the state file written
  std::string file;                   // show: the state file read
  bool json = false;                  // show: the normalised document
  std::string session;                // from-ardour: the .ardour file
  std::string route;                  // from-ardour: the track or bus
  std::string position;               // from-ardour: which plug-in of the route, from 1; empty: the only one
};

// Throws Failure for a bad option, file or plug-in; a state file is then
// not written and an existing one is left as it was.
int run_state(const StateOptions& options);

}  // namespace sbhost
