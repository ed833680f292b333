// Checks of the library and the record it answers: loading, the ELF
// headers, and the life of an effect from opening to closing.
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tools/validate/check_support.h"
#include "tools/validate/checks.h"

#include "tools/validate/elf_info.h"

#include <gnu/libc-version.h>

namespace sbhost::validate {

namespace {

using Clock = std::chrono::steady_clock;

// Both limits are exclusive: an open of exactly 1.0 s draws no finding, 3 s draws a warning and
// 5.2 s fails.
constexpr double OPEN_WARN_SECONDS = 1.0;
constexpr double OPEN_FAIL_SECONDS = 5.0;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Copies the counts as the record gives them, unchecked; record_sane judges them afterwards.
// Replacing support depends on the function pointer and the flags together, adding support on the
// pointer alone.
PluginFacts facts_of(const frame::HostRecord& record) {
  PluginFacts facts;
  facts.inputs = record.input_count;
  facts.outputs = record.output_count;
  facts.params = record.param_count;
  facts.programs = record.program_count;
  facts.flags = record.flags;
  facts.has_replace = host::offers_replacing(record.process_replace_fn != nullptr, record.flags);
  facts.has_add = record.process_add_fn != nullptr;
  return facts;
}

// Fails the check for each count out of bounds and for a missing entry
// function; answers whether the record can be trusted.
bool record_sane(const frame::HostRecord& record, const PluginFacts& facts, Reporter& reporter) {
  // Only ever goes from true to false, so one run reports every count out of bounds instead of
  // stopping at the first.
  bool sane = true;
  const auto count_between = [&](const char* what, std::int32_t value, std::int32_t low, std::int32_t high) {
    if (value < low || value > high) {
      reporter.fail(fmt::format("the record's {} is {}, not within {} to {}", what, value, low, high));
      sane = false;
    }
  };
  // The upper bounds are the ones every subcommand loads with.
  count_between("input count", facts.inputs, 0, host::MAX_CHANNELS);
  // Outputs are the one count that must be at least 1; an effect without inputs, parameters or
  // programs is accepted.
  count_between("output count", facts.outputs, 1, host::MAX_CHANNELS);
  count_between("parameter count", facts.params, 0, host::MAX_PARAMS);
  count_between("program count", facts.programs, 0, host::MAX_PROGRAMS);
  // One audio entry is enough, replacing or adding, while the other three functions are all
  // required.
  if (record.set_param_fn == nullptr || record.get_param_fn == nullptr || record.dispatch_fn == nullptr ||
      (!facts.has_replace && !facts.has_add)) {
    reporter.fail("the record lacks an entry function");
    sane = false;
  }
  return sane;
}

void judge_open_time(double open_seconds, Reporter& reporter) {
  // The larger limit is tested first, so a 6 s open gives a single failure and no warning beside
  // it.
  if (open_seconds > OPEN_FAIL_SECONDS) {
    reporter.fail(
        fmt::format("the entry and the open request took {:.1f} s (limit {} s)", open_seconds, OPEN_FAIL_SECONDS));
  } else if (open_seconds > OPEN_WARN_SECONDS) {
    reporter.warn(fmt::format("the entry and the open request took {:.1f} s", open_seconds));
  }
}

}  // namespace

// Has to run before check_lifecycle, which calls the entry through the library stored in the
// context here. Loading and opening are timed apart, and a LoadError from either ends the check at
// once.
void check_load(CheckContext& context, Reporter& reporter) {
  reporter.step("loading the library (every symbol resolved at once)");
  const auto load_start = Clock::now();
  try {
    context.library = host::Library::open(context.plugin);
  } catch (const host::LoadError& e) {
    reporter.fail(e.what());
    return;
  }
  const double load_seconds = seconds_since(load_start);
  reporter.step("calling the entry and opening the effect");
  const auto open_start = Clock::now();
  // An optional lets the effect be built inside the try block and still be alive for the checks
  // after it.
  std::optional<host::Effect> effect;
  try {
    effect.emplace(make_effect(context));
  } catch (const host::LoadError& e) {
    reporter.fail(e.what());
    return;
  }
  const double open_seconds = seconds_since(open_start);
  // Held by reference, so every read of the record has to come before the effect is closed at the
  // end.
  const frame::HostRecord& record = effect->record();
  const PluginFacts facts = facts_of(record);
  const bool sane = record_sane(record, facts, reporter);
  // A record with neither audio entry has already failed in record_sane, so this warns only where
  // adding can stand in.
  if (!facts.has_replace && facts.has_add) {
    reporter.warn("no replacing entry: the checks process through the adding entry on zeroed outputs");
  }
  judge_open_time(open_seconds, reporter);
  // Facts that failed a bound are not passed on, since the counts go on to size channel buffers
  // and drive loops over parameters and programs.
  if (sane) {
    reporter.facts(facts);
  }
  reporter.pass(fmt::format("loads in {:.0f} ms, opens in {:.0f} ms: {} in, {} out, {} parameters, {} programs, {}",
                            load_seconds * 1000.0, open_seconds * 1000.0, facts.inputs, facts.outputs, facts.params,
                            facts.programs, facts.has_replace ? "replacing" : "adding only"));
  reporter.step("closing the effect");
  effect->close();
}

void check_library(CheckContext& context, Reporter& reporter) {
  reporter.step("reading the library's ELF headers");
  ElfFacts elf;
  try {
    elf = read_elf(context.plugin);
  } catch (const std::exception& e) {
    reporter.fail(e.what());
    return;
  }
  std::vector<std::string> others;
  for (const std::string& name : elf.exports) {
    // The name is a std::string, so this compares characters and not pointers, and only an exact
    // match counts as an entry.
    const bool entry = std::any_of(host::ENTRY_NAMES.begin(), host::ENTRY_NAMES.end(),
                                   [&](const char* entry_name) { return name == entry_name; });
    // The linker's own markers are in every library's table.
    const bool linker =
        name == "_init" || name == "_fini" || name == "_edata" || name == "_end" || name == "__bss_start";
    if (!entry && !linker) {
      others.push_back(name);
    }
  }
  if (!others.empty()) {
    // Lists at most three names: five extra symbols print as three and an ellipsis, exactly three
    // print without one.
    const std::size_t shown = std::min<std::size_t>(others.size(), 3);
    reporter.warn(fmt::format("exports {} symbol{} besides its entry: {}{}", others.size(),
                              others.size() == 1 ? "" : "s",
                              fmt::join(others.begin(), others.begin() + static_cast<std::ptrdiff_t>(shown), ", "),
                              others.size() > shown ? ", ..." : ""));
  }
  if (elf.executable_stack) {
    reporter.fail("asks for an executable stack");
  } else if (!elf.has_stack_header) {
    reporter.warn("has no stack header: older loaders give it an executable stack");
  }
  // These macros are fixed at compile time, so this is the C library sbhost was built against,
  // which may be older than the one it runs on.
  const std::string build_glibc = fmt::format("{}.{}", __GLIBC__, __GLIBC_MINOR__);
  if (needs_newer_glibc(elf.newest_glibc, build_glibc)) {
    reporter.warn(fmt::format("needs C library {}, newer than this build's {}", elf.newest_glibc, build_glibc));
  }
  reporter.pass(fmt::format("exports only its entry, no executable stack, C library {} or older",
                            elf.newest_glibc.empty() ? build_glibc : elf.newest_glibc));
}

// Needs facts that offer at least one audio entry, because the last part calls the adding function
// whenever replacing is absent.
void check_lifecycle(CheckContext& context, Reporter& reporter) {
  const PluginFacts& facts = context.facts;
  // An effect that takes long to open or to switch on (one that loads an
  // impulse response, or sizes its delay lines) gets fewer of each, in the
  // share of the time limit each part leaves; at least three.
  StepBudget opens(context, std::int64_t{2} * context.strictness, 3, 0.4);
  reporter.step(fmt::format("opening and closing {} effects in turn", opens.wanted()));
  while (opens.next()) {
    host::Effect effect = make_effect(context);
    effect.close();
  }
  std::string notes = opens.note("effects opened and closed");
  // Created after the opening loop, so that its share is reckoned once that loop has spent its
  // time.
  StepBudget switches(context, std::int64_t{4} * context.strictness, 3, 0.5);
  {
    host::Effect effect = make_effect(context);
    reporter.step(fmt::format("switching on and off {} times", switches.wanted()));
    Channels in(facts.inputs, 512);
    Channels out(facts.outputs, 512);
    while (switches.next()) {
      effect.start(44100.0F, 512);
      // The count taken already includes this turn, hence the minus one: turns 1, 5 and 9 play 64
      // frames, and those between are switched on and off without any audio.
      if ((switches.taken() - 1) % 4 == 0) {
        play(effect, facts, in, out, 64);
      }
      effect.stop();
    }
    notes += switches.note("switches on and off");
    reporter.step("changing the rate and block size while switched off, then playing");
    const std::array<std::pair<float, std::int32_t>, 4> settings{
        {{22050.0F, 64}, {96000.0F, 1024}, {48000.0F, 17}, {44100.0F, 512}}};
    for (const auto& [rate, block] : settings) {
      effect.start(rate, block);
      in.fill_noise(check_seed(context.seed, "lifecycle"), 0.5F);
      // The buffers hold 512 frames, so the 1024-frame setting plays only 512, while 17 plays 17.
      // The scan below covers the same number, which keeps samples left by an earlier setting from
      // being judged.
      play(effect, facts, in, out, std::min(block, 512));
      if (const auto bad = out.non_finite(std::min(block, 512))) {
        reporter.fail(fmt::format("after a change to {} Hz and {} frames: {}", rate, block, *bad));
      }
    }
    reporter.step("closing while switched off");
    effect.close();
  }
  {
    reporter.step("closing while switched on");
    // Driven by hand: the host library always switches an effect off first.
    frame::HostRecord* record = context.library->entry()(recording_callback);
    // Tested before anything else because the calls below go through function pointers stored in
    // the record.
    if (record == nullptr || record->magic != frame::RECORD_MAGIC) {
      reporter.fail("the entry answered no record the second time");
      return;
    }
    // The order matters: open, then rate and block size while still off, then power on, and only
    // then audio.
    record->dispatch_fn(record, frame::OP_OPEN, 0, 0, nullptr, 0.0F);
    record->dispatch_fn(record, frame::OP_SET_SAMPLE_RATE, 0, 0, nullptr, 44100.0F);
    record->dispatch_fn(record, frame::OP_SET_BLOCK_SIZE, 0, 512, nullptr, 0.0F);
    record->dispatch_fn(record, frame::OP_POWER, 0, 1, nullptr, 0.0F);
    Channels in(facts.inputs, 512);
    Channels out(facts.outputs, 512);
    // The choice rests on the context's facts, not on this new record, so it relies on the entry
    // offering the same functions each time.
    if (facts.has_replace) {
      record->process_replace_fn(record, in.pointers(), out.pointers(), 512);
    } else {
      record->process_add_fn(record, in.pointers(), out.pointers(), 512);
    }
    // No power-off request comes before this one; that is the case under test. The record is not
    // touched afterwards.
    record->dispatch_fn(record, frame::OP_CLOSE, 0, 0, nullptr, 0.0F);
  }
  // The two added are the effect used for switching and the one driven by hand: at strictness 5
  // with no turns cut, 10 + 2 gives 12 effects and 20 switches.
  reporter.pass(fmt::format("{} effects opened and closed, switched on and off {} times, closed while on{}",
                            opens.taken() + 2, switches.taken(), notes));
}

}  // namespace sbhost::validate
