// `sbhost diff` on sbhost's command line.
#pragma once

namespace CLI {
class App;
}  // namespace CLI

namespace sbhost {

void declare_diff(CLI::App& command);
int run_diff_command(const CLI::App& command);

}  // namespace sbhost
