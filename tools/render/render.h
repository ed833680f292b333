// `sbhost render`: plays an audio file, or the built-in demo signal, through
// the plug-in block by block as a host does and writes what comes out; or
// many files, each through a fresh instance in a child process of its own.
//
// One render is described (the input's header, the plug-in read once on an
// instance of its own), planned (a pure function of the request and the
// descriptions) and executed (a fresh instance follows the plan).
#pragma once

#include "tools/render/options.h"

namespace sbhost {

// Throws Failure for any bad option, file or plug-in; then no output file
// exists and an existing one is left as it was.
int run_render(const RenderOptions& options);

}  // namespace sbhost
