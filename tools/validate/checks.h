// The validator's checks: each a function run in a child process of its
// own, enabled from a strictness level up.
#pragma once

#include <string>
#include <vector>

#include "tools/validate/harness.h"
#include "tools/validate/verdict.h"

namespace sbhost::validate {

using CheckFn = void (*)(CheckContext& context, Reporter& reporter);

// What a plug-in must offer for a check to apply.
enum class Needs { Nothing, Programs, Chunks };

struct CheckSpec {
  const char* name = nullptr;
  int level = 0;                // enabled from this strictness up
  bool randomised = false;      // its line names the seed that reproduces it
  const char* about = nullptr;  // for the docs table and --help
  CheckFn run = nullptr;
  Needs needs = Needs::Nothing;
  // The check whose PASS this one stands on: run with it, and this one
  // skipped when it does not pass.
  const char* stands_on = nullptr;
};

// In the order they run; the first (`load`) describes the plug-in, and the
// others run only once it has.
const std::vector<CheckSpec>& all_checks();

// Levels at which checks grow harder (the strictness levels are in validate.h).
constexpr int ALLOCATION_FAIL_LEVEL = 8;
// The adding entry that does not add: WARN below this level, FAIL from it.
constexpr int ADDING_FAIL_LEVEL = 8;
constexpr int FULL_MATRIX_LEVEL = 6;
// Block cuts that change the output less than this, relative to its peak,
// are rounding that depends on the block length (WARN); more is a FAIL.
constexpr double BLOCK_SPLIT_FLOOR_DB = -90.0;

// Effects' calls, one family a file.
void check_load(CheckContext& context, Reporter& reporter);
void check_library(CheckContext& context, Reporter& reporter);
void check_lifecycle(CheckContext& context, Reporter& reporter);
void check_texts(CheckContext& context, Reporter& reporter);
void check_locale(CheckContext& context, Reporter& reporter);
void check_params(CheckContext& context, Reporter& reporter);
void check_programs(CheckContext& context, Reporter& reporter);
void check_chunks(CheckContext& context, Reporter& reporter);
void check_processing(CheckContext& context, Reporter& reporter);
void check_determinism(CheckContext& context, Reporter& reporter);
void check_uninitialised(CheckContext& context, Reporter& reporter);
void check_instances(CheckContext& context, Reporter& reporter);
void check_block_split(CheckContext& context, Reporter& reporter);
void check_automation(CheckContext& context, Reporter& reporter);
void check_automation_thread(CheckContext& context, Reporter& reporter);
void check_instance_threads(CheckContext& context, Reporter& reporter);
void check_allocation(CheckContext& context, Reporter& reporter);
void check_fp_environment(CheckContext& context, Reporter& reporter);
void check_subnormal_speed(CheckContext& context, Reporter& reporter);
void check_cost_growth(CheckContext& context, Reporter& reporter);

}  // namespace sbhost::validate
