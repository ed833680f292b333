/*
 * Holds the validator's checks as one constant table. A row gives a check's name, the strictness
 * from which it is enabled, a flag, the sentence that describes it and the function that does the
 * work; some rows add what they need of the plug-in, or the name of another check. Asking for the
 * table runs no check, it only hands out a reference to the rows.
 */
#include "tools/validate/checks.h"

namespace sbhost::validate {

const std::vector<CheckSpec>& all_checks() {
  // Built once, on the first call, and kept until the process ends, so references into it stay
  // valid. Where a row names another check, that one stands earlier: block-split names instances,
  // instances names uninitialised, and that names determinism. Keep this order when adding rows,
  // and change both places when renaming, since the compiler does not compare the strings. The
  // strictness does not rise steadily (library has 2 and stands before processing with 1), so a
  // search by strictness has to look at every row.
  static const std::vector<CheckSpec> checks{
      {"load", 1, false,
       "loads with every symbol resolved, a record with the right magic and sane counts, opens in time", check_load},
      {"library", 2, false, "exports only its entry, no executable stack, no newer C library than sbhost's build",
       check_library},
      {"processing", 1, false,
       "rates and block sizes: finite output, guards, inputs untouched, in place, crossed, adding, silence",
       check_processing},
      {"lifecycle", 2, false, "open and close many times, on and off, rate and block size changes, close while on",
       check_lifecycle},
      {"texts", 3, false, "every text terminated, within the limits and the host's buffer, readable", check_texts},
      {"params", 3, true, "round trips, hostile values and indexes, texts that follow the values", check_params},
      {"programs", 4, false, "select and read back, rename at and past the limit, out-of-range indexes, changes",
       check_programs, Needs::Programs},
      {"automation", 4, true, "parameter changes every frame and every 32 frames: output finite", check_automation},
      {"fp-environment", 4, false, "rounding, flush-to-zero and the exception masks unchanged by every call",
       check_fp_environment},
      {"determinism", 5, true, "two fresh effects give the same bits (INFO when not)", check_determinism},
      {"uninitialised", 5, true, "the output does not change when its allocations are filled with other bytes",
       check_uninitialised, Needs::Nothing, "determinism"},
      {"instances", 5, true, "two effects played in turn each give the bits of one played alone (no shared state)",
       check_instances, Needs::Nothing, "uninitialised"},
      {"block-split", 5, true, "the output of a deterministic effect does not depend on the block cuts",
       check_block_split, Needs::Nothing, "instances"},
      {"allocation", 5, true, "no allocation in the audio-thread entries (WARN up to 7, FAIL from 8)",
       check_allocation},
      {"chunks", 5, true, "chunks read twice alike, restored in a fresh effect, empty and broken ones survived",
       check_chunks, Needs::Chunks},
      {"locale", 6, false,
       "texts under a decimal-comma locale (INFO where numbers follow it), the process's locale kept (FAIL)",
       check_locale},
      {"instance-threads", 6, false, "several effects made, played and closed on several threads at once",
       check_instance_threads},
      {"automation-thread", 7, true, "parameters set from a second thread while processing: output finite",
       check_automation_thread},
      {"subnormal-speed", 8, true, "subnormal input not more than 4 times slower than normal input (WARN)",
       check_subnormal_speed},
      {"cost-growth", 8, true, "a block after a long run not more than 4 times the first blocks' cost (WARN)",
       check_cost_growth},
  };
  return checks;
}

}  // namespace sbhost::validate
