// `sbhost render` on sbhost's command line.
#pragma once

#include "tools/render/options.h"

namespace CLI {
class App;
}  // namespace CLI

namespace sbhost {

// Declares every render option on `command`, filling `options` as typed.
void add_render_options(CLI::App& command, RenderOptions& options);

void declare_render(CLI::App& command);
int run_render_command(const CLI::App& command);

}  // namespace sbhost
