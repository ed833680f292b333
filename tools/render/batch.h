// A batch render: many inputs into one folder, each through a fresh
// instance in a child process of its own (sbhost itself, rendering that one
// file), a few at a time, so that a plug-in that crashes on one file loses
// only that file and every output is what a single render of its input
// gives. One progress bar and one summary line for the whole batch.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/render/options.h"

namespace sbhost {

struct BatchJob {
  std::string input;
  std::filesystem::path output;
};

// Each input's output in the batch's folder: its stem with the batch's
// extension. Throws Failure for a folder that is not one, an extension the
// tool does not write, and two inputs that would give the same output.
std::vector<BatchJob> batch_jobs(const RenderOptions& options);

// The arguments after "sbhost" that render one job as the batch asks, its
// progress reported on `progress_fd`.
std::vector<std::string> job_arguments(const RenderOptions& options, const BatchJob& job, int progress_fd);

// Answers STATUS_ERROR when any file failed, each failure named on standard
// error; throws Failure for bad options before anything is rendered.
int run_batch(const RenderOptions& options);

}  // namespace sbhost
