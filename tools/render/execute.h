// Follows a render plan on a fresh instance of its plug-in, as a host does:
// open, state, program and settings, rate and block size, switched on, the first
// values, the preroll, the blocks, switched off, closed. It decides nothing
// and parses nothing: everything comes from the plan.
#pragma once

#include <cstdint>
#include <functional>

#include "tools/common/audio_file.h"
#include "tools/render/plan.h"
#include "tools/render/source.h"

namespace sbhost {

struct RenderReport {
  std::int64_t read_frames = 0;  // from the input
  std::int64_t written = 0;      // to the output
  std::int64_t clipped = 0;      // samples held at full scale
  std::int64_t non_finite = 0;   // NaN or infinite samples out of the plug-in
};

// Gets the frames processed so far every few blocks and after the last,
// the preroll's first (with the stage "preroll", else null); the whole is
// the preroll, the input's frames and the plan's silence.
using ProgressFn = std::function<void(std::int64_t done, const char* stage)>;

// Renders `input` into `output` and commits it. Throws Failure when the
// plug-in cannot be loaded or a file fails, Interrupted when a signal came
// (see InterruptGuard); the output is then left uncommitted. In an integer
// encoding a sample that is not finite is written as 0.
RenderReport execute(const RenderPlan& plan, Source& input, OutputFile& output, const ProgressFn& progress);

}  // namespace sbhost
