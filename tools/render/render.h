// `sbhost render`: plays an audio file, or the built-in demo signal, through
// the plug-in block by block as a host does and writes what comes out; or
// many files, each through a fresh instance in a child process of its own.
//
// One render is described (the input's header, the plug-in read once on an
// instance of its own), planned (a pure function of the request and the
// descriptions) and executed (a fresh instance follows the plan).
#pragma once

#include <optional>
#include <string>

#include "tools/common/json.h"
#include "tools/render/options.h"
#include "tools/render/plan.h"

namespace sbhost {

class Source;

// Throws Failure for any bad option, file or plug-in; then no output file
// exists and an existing one is left as it was.
int run_render(const RenderOptions& options);

// The plan of one render of `input` into `output`; throws Failure as
// run_render does, before anything is written.
RenderPlan plan_render(const RenderOptions& options, const std::optional<std::string>& input,
                       const std::string& output);
// The same of a request whose input is open already.
RenderPlan plan_render(const RenderRequest& request, const Source& source);

// What --dry-run prints of a plan: its lines, or its JSON.
std::string dry_run_text(const RenderPlan& plan);
Json dry_run_json(const RenderPlan& plan);

}  // namespace sbhost
