// `sbhost validate` on sbhost's command line.
#pragma once

namespace CLI {
class App;
}  // namespace CLI

namespace sbhost {

void declare_validate(CLI::App& command);
int run_validate_command(const CLI::App& command);

}  // namespace sbhost
