// The validator's checks: each a function run in a child process of its
// own, enabled from a strictness level up.
#pragma once

#include <string>
#include <vector>

#include "tools/validate/harness.h"
#include "tools/validate/verdict.h"

namespace sbhost::validate {

using CheckFn = void (*)(CheckContext& context, Reporter& reporter);

struct CheckSpec {
  const char* name;
  int level;          // enabled from this strictness up
  bool randomised;    // its line names the seed that reproduces it
  const char* about;  // for the README table and --help
  CheckFn run;
};

// In the order they run; `load` comes first and describes the plug-in.
const std::vector<CheckSpec>& all_checks();

// The strictness levels.
constexpr int MIN_STRICTNESS = 1;
constexpr int MAX_STRICTNESS = 10;
constexpr int DEFAULT_STRICTNESS = 5;
constexpr int ALLOCATION_FAIL_LEVEL = 8;
// The adding entry that does not add: WARN below this level, FAIL from it.
constexpr int ADDING_FAIL_LEVEL = 8;
constexpr int FULL_MATRIX_LEVEL = 6;

// Plays a block through the replacing entry, or through the adding entry on
// zeroed outputs where the plug-in has no replacing one.
void process_block(host::Effect& effect, const PluginFacts& facts, float** inputs, float** outputs,
                   std::int32_t frames);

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
void check_block_split(CheckContext& context, Reporter& reporter);
void check_automation(CheckContext& context, Reporter& reporter);
void check_automation_thread(CheckContext& context, Reporter& reporter);
void check_instance_threads(CheckContext& context, Reporter& reporter);
void check_allocation(CheckContext& context, Reporter& reporter);
void check_fp_environment(CheckContext& context, Reporter& reporter);
void check_subnormal_speed(CheckContext& context, Reporter& reporter);

}  // namespace sbhost::validate
