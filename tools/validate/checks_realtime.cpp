// Checks of what the audio thread needs: no allocation in the audio-thread
// entries, the floating-point environment left alone, and no collapse of
// speed on subnormal input.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "tools/validate/allocation_counter.h"
#include "tools/validate/checks.h"

namespace sbhost::validate {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int32_t BLOCK = 512;
// The rates and block sizes the allocation check changes to, in turn.
constexpr std::array<std::pair<float, std::int32_t>, 4> RATE_CHANGES{
    {{48000.0F, 512}, {96000.0F, 64}, {22050.0F, 2048}, {44100.0F, 17}}};
// "A few times slower": a plug-in that flushes subnormals or never makes
// them stays near 1; one that computes with them is often 10 to 100 times slower.
constexpr double SUBNORMAL_SLOWDOWN_LIMIT = 4.0;
// A block after a long run may cost this many times the first blocks' (the
// cheapest of each window, which a preemption cannot inflate).
constexpr double COST_GROWTH_LIMIT = 4.0;

}  // namespace

void check_allocation(CheckContext& context, Reporter& reporter) {
  if (!allocation_counting_available()) {
    reporter.info("this build of sbhost cannot count allocations (its allocator belongs to a sanitizer)");
    return;
  }
  const PluginFacts& facts = context.facts;
  host::Effect effect = make_effect(context);
  effect.start(44100.0F, BLOCK);
  Channels in(facts.inputs, BLOCK);
  Channels out(facts.outputs, BLOCK);
  enable_allocation_counting();
  Random random(check_seed(context.seed, "alloc"));
  const Verdict verdict = context.strictness >= ALLOCATION_FAIL_LEVEL ? Verdict::Fail : Verdict::Warn;
  bool clean = true;
  int measured = 0;
  std::string cut;
  const auto measure = [&](const std::string& entry, int calls, const std::function<void(int)>& call) {
    reporter.step(fmt::format("counting allocations in {}", entry));
    std::int64_t allocations = 0;
    std::int64_t frees = 0;
    // A slow entry (a parameter that reloads an impulse response) is
    // called fewer times: each measurement gets a part of the time left.
    StepBudget budget(context, calls, std::min(calls, 4), 0.2);
    while (budget.next()) {
      const AllocationWindow window;
      call(static_cast<int>(budget.taken() - 1));
      allocations += AllocationWindow::allocations();
      frees += AllocationWindow::frees();
    }
    measured += static_cast<int>(budget.taken());
    if (cut.empty()) {
      cut = budget.note(fmt::format("calls of {}", entry));
    }
    if (allocations > 0 || frees > 0) {
      clean = false;
      reporter.finding(verdict,
                       fmt::format("{} allocated {} time{} and freed {} time{} in {} calls", entry, allocations,
                                   allocations == 1 ? "" : "s", frees, frees == 1 ? "" : "s", budget.taken()));
    }
  };
  constexpr int CALLS = 64;
  std::vector<float> noise(static_cast<std::size_t>(CALLS));
  for (float& value : noise) {
    value = static_cast<float>(random.uniform());
  }
  in.fill_noise(random.next(), 0.5F);
  if (facts.has_replace) {
    measure("process_replace", CALLS,
            [&](int /*call*/) { effect.process_replace(in.pointers(), out.pointers(), BLOCK); });
  }
  if (facts.has_add) {
    measure("process_add", CALLS, [&](int /*call*/) { effect.process_add(in.pointers(), out.pointers(), BLOCK); });
  }
  if (facts.params > 0) {
    measure("set_param", CALLS,
            [&](int call) { effect.set_param(call % facts.params, noise[static_cast<std::size_t>(call)]); });
    measure("get_param", CALLS, [&](int call) { (void)effect.get_param(call % facts.params); });
    // And the audio once more, now that the parameters moved.
    if (facts.has_replace) {
      measure("process_replace after parameter changes", CALLS / 4,
              [&](int /*call*/) { effect.process_replace(in.pointers(), out.pointers(), BLOCK); });
    }
  }
  // The first blocks after each change of rate and block size, where a
  // plug-in that sizes its buffers lazily allocates.
  int changes = 0;
  for (const auto& change : RATE_CHANGES) {
    const float rate = change.first;
    const std::int32_t block = change.second;
    effect.stop();
    effect.start(rate, block);
    ++changes;
    Channels changed_in(facts.inputs, block);
    Channels changed_out(facts.outputs, block);
    changed_in.fill_noise(random.next(), 0.5F);
    measure(fmt::format("the first blocks at {} Hz and {} frames", rate, block), CALLS / 8,
            [&](int /*call*/) { process_block(effect, facts, changed_in.pointers(), changed_out.pointers(), block); });
  }
  if (clean) {
    reporter.pass(
        fmt::format("no allocation or free in {} calls of the audio-thread entries, at {} rates and block "
                    "sizes after a change{}",
                    measured, changes + 1, cut));
  }
}

void check_fp_environment(CheckContext& context, Reporter& reporter) {
  const PluginFacts& facts = context.facts;
  const FpControl initial = fp_control();
  int calls = 0;
  bool clean = true;
  const auto watch = [&](const std::string& call, const std::function<void()>& body) {
    reporter.step(call);
    const FpControl before = fp_control();
    body();
    ++calls;
    const FpControl after = fp_control();
    if (!(after == before)) {
      if (clean) {
        reporter.fail(fmt::format("{} changed the floating-point environment: {}, was {}", call, describe(after),
                                  describe(before)));
      }
      clean = false;
      // Back as it was, so that each later call is judged on its own.
      set_fp_control(before);
    }
  };
  if (context.before_load && !(initial == *context.before_load)) {
    reporter.fail(fmt::format("loading the library changed the floating-point environment: {}, was {}",
                              describe(initial), describe(*context.before_load)));
    clean = false;
    set_fp_control(*context.before_load);
  }
  std::optional<host::Effect> effect;
  watch("the entry and the open request", [&] { effect.emplace(make_effect(context)); });
  watch("setting the sample rate", [&] { effect->dispatch(frame::OP_SET_SAMPLE_RATE, 0, 0, nullptr, 44100.0F); });
  watch("setting the block size", [&] { effect->dispatch(frame::OP_SET_BLOCK_SIZE, 0, BLOCK); });
  watch("switching on", [&] { effect->dispatch(frame::OP_POWER, 0, 1); });
  Channels in(facts.inputs, BLOCK);
  Channels out(facts.outputs, BLOCK);
  for (int block = 0; block < 8; ++block) {
    in.fill_noise(static_cast<std::uint64_t>(block), 0.5F);
    if (facts.has_replace) {
      watch("process_replace", [&] { effect->process_replace(in.pointers(), out.pointers(), BLOCK); });
    }
    if (facts.has_add) {
      watch("process_add", [&] { effect->process_add(in.pointers(), out.pointers(), BLOCK); });
    }
  }
  for (std::int32_t p = 0; p < facts.params; ++p) {
    watch(fmt::format("set_param of parameter {}", p), [&] { effect->set_param(p, 0.5F); });
    watch(fmt::format("get_param of parameter {}", p), [&] { (void)effect->get_param(p); });
    watch(fmt::format("the text of parameter {}", p),
          [&] { (void)request_text(*effect, frame::OP_GET_PARAM_TEXT, p); });
  }
  if (facts.programs > 1) {
    watch("selecting a program", [&] { effect->set_program(1); });
  }
  watch("switching off", [&] { effect->dispatch(frame::OP_POWER, 0, 0); });
  watch("closing", [&] { effect->close(); });
  set_fp_control(context.before_load.value_or(initial));
  if (clean) {
    reporter.pass(fmt::format("{} calls left rounding, flush-to-zero and the exception masks as they were", calls));
  }
}

void check_subnormal_speed(CheckContext& context, Reporter& reporter) {
  const PluginFacts& facts = context.facts;
  if (facts.inputs == 0) {
    reporter.pass("no inputs to feed subnormal samples");
    return;
  }
  host::Effect effect = make_effect(context);
  effect.start(44100.0F, BLOCK);
  Channels normal(facts.inputs, BLOCK);
  Channels subnormal(facts.inputs, BLOCK);
  Channels out(facts.outputs, BLOCK);
  const std::uint64_t seed = check_seed(context.seed, "subnormal-speed");
  normal.fill_noise(seed, 0.5F);
  // Noise within ±2^-127: every sample subnormal (or zero).
  subnormal.fill_noise(seed, 0x1.0p-127F);
  constexpr int BLOCKS = 64;
  constexpr int ROUNDS = 5;
  const auto time_blocks = [&](Channels& in) {
    const auto start = Clock::now();
    for (int i = 0; i < BLOCKS; ++i) {
      process_block(effect, facts, in.pointers(), out.pointers(), BLOCK);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  reporter.step("timing normal and subnormal input");
  double best_normal = 1e9;
  double best_subnormal = 1e9;
  for (int round = 0; round < ROUNDS; ++round) {
    best_normal = std::min(best_normal, time_blocks(normal));
    best_subnormal = std::min(best_subnormal, time_blocks(subnormal));
  }
  // Below a microsecond a block, noise of the clock decides; nothing to see.
  const double ratio = best_subnormal / std::max(best_normal, BLOCKS * 1e-6);
  if (ratio > SUBNORMAL_SLOWDOWN_LIMIT) {
    reporter.warn(fmt::format("subnormal input is processed {:.1f} times slower than normal input", ratio));
    return;
  }
  reporter.pass(fmt::format("subnormal input processed at {:.2f} times the time of normal input", ratio));
}

void check_cost_growth(CheckContext& context, Reporter& reporter) {
  const PluginFacts& facts = context.facts;
  host::Effect effect = make_effect(context);
  effect.start(44100.0F, BLOCK);
  Channels in(facts.inputs, BLOCK);
  Channels out(facts.outputs, BLOCK);
  in.fill_noise(check_seed(context.seed, "cost-growth"), 0.5F);
  constexpr int WINDOW = 32;
  const auto cheapest = [&](int blocks) {
    double best = 1e9;
    for (int i = 0; i < blocks; ++i) {
      const auto start = Clock::now();
      process_block(effect, facts, in.pointers(), out.pointers(), BLOCK);
      best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
  };
  reporter.step("timing the first blocks");
  const double first = cheapest(WINDOW);
  // A second of audio per strictness level.
  const int long_run = static_cast<int>(44100.0 * context.strictness / BLOCK);
  reporter.step(fmt::format("a long run of {} blocks", long_run));
  for (int i = 0; i < long_run; ++i) {
    process_block(effect, facts, in.pointers(), out.pointers(), BLOCK);
  }
  reporter.step("timing the blocks after the long run");
  const double later = cheapest(WINDOW);
  // Below a microsecond a block, noise of the clock decides.
  const double ratio = later / std::max(first, 1e-6);
  if (ratio > COST_GROWTH_LIMIT) {
    reporter.warn(
        fmt::format("a block costs {:.1f} times as much after {} blocks as at first ({:.0f} µs against "
                    "{:.0f} µs)",
                    ratio, long_run, later * 1e6, first * 1e6));
    return;
  }
  reporter.pass(fmt::format("a block costs {:.2f} times the first blocks' after {} blocks", ratio, long_run));
}

}  // namespace sbhost::validate
