// `sbhost info` on sbhost's command line.
#pragma once

namespace CLI {
class App;
}  // namespace CLI

namespace sbhost {

void declare_info(CLI::App& command);
int run_info_command(const CLI::App& command);

}  // namespace sbhost
