// `sbhost scan` on sbhost's command line.
#pragma once

namespace CLI {
class App;
}  // namespace CLI

namespace sbhost {

void declare_scan(CLI::App& command);
int run_scan_command(const CLI::App& command);

}  // namespace sbhost
