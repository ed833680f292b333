// `sbhost validate`: a battery of checks of a VST 2 effect, each in a child
// process of its own with a time limit, at a chosen strictness.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sbhost {

struct ValidateOptions {
  std::string plugin;  // empty: the plug-in built with sbhost
  int strictness = 5;
  std::vector<std::string> only;
  std::vector<std::string> skip;
  std::optional<std::string> seed;  // as given; empty: a fresh one, printed
  int repeat = 1;
  std::string timeout = "30";  // seconds per check
  bool json = false;
  std::string junit;  // file to write, or empty
};

// Prints a line per check and a summary (or one JSON document); answers
// 0 when no check failed and 1 when one did; throws Failure for bad options.
int run_validate(const ValidateOptions& options);

// The checks' names and levels, for the command line's help.
std::string validate_check_list();

}  // namespace sbhost
