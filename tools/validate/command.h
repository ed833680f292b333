// The `validate` subcommand on sbhost's command line.
#pragma once

#include <CLI/CLI.hpp>

#include "tools/validate/validate.h"

namespace sbhost {

CLI::App* add_validate_command(CLI::App& app, ValidateOptions& options);

}  // namespace sbhost
