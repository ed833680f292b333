// `sbhost state` on sbhost's command line: `save`, `show` and `from-ardour`.
#pragma once

namespace CLI {
class App;
}  // namespace CLI

namespace sbhost {

void declare_state(CLI::App& command);
int run_state_command(const CLI::App& command);

}  // namespace sbhost
