// The `state` subcommand on sbhost's command line.
#pragma once

#include <CLI/CLI.hpp>

#include "tools/state/state.h"

namespace sbhost {

CLI::App* add_state_command(CLI::App& app, StateOptions& options);

}  // namespace sbhost
