// Follows a render plan on a fresh instance of its plug-in, as a host does:
// open, program and settings, rate and block size, switched on, the first
// values, the preroll, the blocks, switched off, closed. It decides nothing
// and parses nothing: everything comes from the plan.
#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <functional>

#include "tools/render/audio_file.h"
#include "tools/render/plan.h"
#include "tools/render/source.h"

namespace sbhost {

// While it lives, Ctrl-C, kill and a hang-up stop a render between blocks,
// so that a temporary output file is removed instead of left behind.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
  InterruptGuard(InterruptGuard&&) = delete;
  InterruptGuard& operator=(InterruptGuard&&) = delete;

 private:
  static constexpr std::array<int, 3> SIGNALS{SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> previous_{};
};

// Whether Ctrl-C, kill or a hang-up came while a guard lived.
bool interrupt_requested();

struct RenderReport {
  std::int64_t read_frames = 0;  // from the input
  std::int64_t written = 0;      // to the output
  std::int64_t clipped = 0;      // samples held at full scale
};

// Gets the frames processed so far after each block, the preroll not
// counted; the whole is the input's frames and the plan's silence.
using ProgressFn = std::function<void(std::int64_t done)>;

// Renders `input` into `output` and commits it. Throws Failure when the
// plug-in cannot be loaded, a file fails or the render is interrupted; the
// output is then left uncommitted.
RenderReport execute(const RenderPlan& plan, Source& input, OutputFile& output, const ProgressFn& progress);

}  // namespace sbhost
