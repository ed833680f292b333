// Checks of the audio: the matrix of rates and block sizes, determinism and
// block cuts, automation, and effects on several threads.
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "tools/validate/checks.h"

namespace sbhost::validate {

namespace {

constexpr float NOISE_LEVEL = 0.5F;

struct Move {
  std::int32_t frame;
  std::int32_t param;
  float value;
};

// The same input and the same parameter moves for every render of a check.
struct Scenario {
  std::int32_t frames = 0;
  std::vector<std::vector<float>> input;
  std::vector<Move> moves;
};

Scenario make_scenario(const CheckContext& context, std::uint64_t seed) {
  Scenario scenario;
  scenario.frames = context.strictness >= 8 ? 65536 : 16384;
  Random random(seed);
  scenario.input.assign(static_cast<std::size_t>(context.facts.inputs),
                        std::vector<float>(static_cast<std::size_t>(scenario.frames)));
  for (auto& channel : scenario.input) {
    for (float& sample : channel) {
      sample = static_cast<float>((random.uniform() * 2.0 - 1.0) * NOISE_LEVEL);
    }
  }
  if (context.facts.params > 0) {
    const int count = 16;
    for (int i = 0; i < count; ++i) {
      scenario.moves.push_back({static_cast<std::int32_t>(random.below(scenario.frames)),
                                static_cast<std::int32_t>(random.below(context.facts.params)),
                                static_cast<float>(random.uniform())});
    }
    std::sort(scenario.moves.begin(), scenario.moves.end(),
              [](const Move& a, const Move& b) { return a.frame < b.frame; });
  }
  return scenario;
}

constexpr std::int32_t MAX_PIECE = 4096;

// Piece lengths covering the scenario: blocks of `block` frames, or random
// lengths of 1 to 2048 when `random` is given; cut wherever a move is due.
std::vector<std::int32_t> cuts(const Scenario& scenario, std::int32_t block, Random* random) {
  std::vector<std::int32_t> pieces;
  std::size_t move = 0;
  for (std::int32_t at = 0; at < scenario.frames;) {
    std::int32_t length = random != nullptr ? static_cast<std::int32_t>(1 + random->below(2048)) : block - at % block;
    length = std::min(length, scenario.frames - at);
    while (move < scenario.moves.size() && scenario.moves[move].frame <= at) {
      ++move;
    }
    if (move < scenario.moves.size()) {
      length = std::min(length, scenario.moves[move].frame - at);
    }
    pieces.push_back(length);
    at += length;
  }
  return pieces;
}

// The output, channel after channel, of a fresh effect given the scenario in
// the given pieces, the moves sent before the frame they are due at.
std::vector<float> render(const CheckContext& context, const Scenario& scenario,
                          const std::vector<std::int32_t>& pieces) {
  const PluginFacts& facts = context.facts;
  host::Effect effect = make_effect(context);
  effect.start(44100.0F, MAX_PIECE);
  Channels in(facts.inputs, MAX_PIECE);
  Channels out(facts.outputs, MAX_PIECE);
  std::vector<float> result(static_cast<std::size_t>(facts.outputs) * static_cast<std::size_t>(scenario.frames));
  std::size_t move = 0;
  std::int32_t at = 0;
  for (const std::int32_t length : pieces) {
    while (move < scenario.moves.size() && scenario.moves[move].frame <= at) {
      effect.set_param(scenario.moves[move].param, scenario.moves[move].value);
      ++move;
    }
    for (std::int32_t c = 0; c < facts.inputs; ++c) {
      std::memcpy(in.channel(c), scenario.input[static_cast<std::size_t>(c)].data() + at,
                  static_cast<std::size_t>(length) * sizeof(float));
    }
    process_block(effect, facts, in.pointers(), out.pointers(), length);
    for (std::int32_t c = 0; c < facts.outputs; ++c) {
      std::memcpy(result.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(scenario.frames) + at,
                  out.channel(c), static_cast<std::size_t>(length) * sizeof(float));
    }
    at += length;
  }
  return result;
}

// The first sample whose bits differ, as "frame N, channel C (a against b)".
std::optional<std::string> first_difference(const std::vector<float>& a, const std::vector<float>& b,
                                            std::int32_t frames) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) {
      return fmt::format("frame {}, channel {} ({} against {})", i % static_cast<std::size_t>(frames),
                         i / static_cast<std::size_t>(frames), sample_text(a[i]), sample_text(b[i]));
    }
  }
  return std::nullopt;
}

std::string rate_text(float rate) { return fmt::format("{} Hz", rate); }

}  // namespace

void check_processing(CheckContext& context, Reporter& reporter) {
  const PluginFacts& facts = context.facts;
  const bool full = context.strictness >= FULL_MATRIX_LEVEL;
  const std::vector<float> rates =
      full ? std::vector<float>{22050.0F, 44100.0F, 44123.45F, 48000.0F, 88200.0F, 96000.0F, 192000.0F}
           : std::vector<float>{44100.0F, 48000.0F, 44123.45F};
  const std::vector<std::int32_t> blocks = full ? std::vector<std::int32_t>{1, 17, 64, 512, 2027, 4096, 16384, 0}
                                                : std::vector<std::int32_t>{1, 17, 512, 4096, 0};
  const std::int32_t min_frames = full ? 8192 : 2048;
  const std::uint64_t seed = check_seed(context.seed, "processing");
  host::Effect effect = make_effect(context);
  std::int64_t subnormal = 0;
  std::string subnormal_where;
  int failures = 0;
  const auto report_failure = [&](const std::string& text) {
    // Each fault ends its block size; a few are enough to show it.
    ++failures;
    reporter.fail(text);
  };
  for (const float rate : rates) {
    for (const std::int32_t block : blocks) {
      if (failures > 3) {
        break;
      }
      reporter.step(fmt::format("{}, blocks of {} frames", rate_text(rate), block));
      effect.start(rate, std::max(block, 1));
      const std::int32_t size = std::max(block, 1);
      Channels in(facts.inputs, size);
      Channels out(facts.outputs, size);
      const std::int32_t calls = block == 0 ? 4 : std::max(2, (min_frames + block - 1) / block);
      for (std::int32_t call = 0; call < calls; ++call) {
        const bool silent = call >= calls - calls / 4;  // the last quarter: silence in
        if (silent) {
          in.fill(0.0F);
        } else {
          in.fill_noise(seed + static_cast<std::uint64_t>(call), NOISE_LEVEL);
        }
        std::vector<std::vector<float>> before;
        before.reserve(static_cast<std::size_t>(facts.inputs));
        for (std::int32_t c = 0; c < facts.inputs; ++c) {
          before.emplace_back(in.channel(c), in.channel(c) + size);
        }
        process_block(effect, facts, in.pointers(), out.pointers(), block);
        const std::string where =
            fmt::format("{}, blocks of {}, block {}{}", rate_text(rate), block, call, silent ? " (silence in)" : "");
        if (const auto bad = out.non_finite(block)) {
          report_failure(fmt::format("output {} ({})", *bad, where));
          break;
        }
        if (const auto damage = out.guard_damage()) {
          report_failure(fmt::format("writes past the output: {} ({})", *damage, where));
          break;
        }
        if (const auto damage = in.guard_damage()) {
          report_failure(fmt::format("writes past the input: {} ({})", *damage, where));
          break;
        }
        bool changed = false;
        for (std::int32_t c = 0; c < facts.inputs && !changed; ++c) {
          changed = std::memcmp(before[static_cast<std::size_t>(c)].data(), in.channel(c),
                                static_cast<std::size_t>(size) * sizeof(float)) != 0;
        }
        if (changed) {
          report_failure(fmt::format("changes its input ({})", where));
          break;
        }
        const std::int64_t found = out.subnormals(block);
        if (found > 0 && subnormal == 0) {
          subnormal_where = where;
        }
        subnormal += found;
      }
    }
  }
  if (subnormal > 0) {
    reporter.warn(fmt::format("{} subnormal output samples, first at {}", subnormal, subnormal_where));
  }

  reporter.step("in-place processing and crossed channels");
  {
    constexpr std::int32_t FRAMES = 512;
    effect.start(44100.0F, FRAMES);
    const std::int32_t shared_count = std::max(facts.inputs, facts.outputs);
    Channels shared(shared_count, FRAMES);
    for (int call = 0; call < 8; ++call) {
      shared.fill_noise(seed + 100 + static_cast<std::uint64_t>(call), NOISE_LEVEL);
      process_block(effect, facts, shared.pointers(), shared.pointers(), FRAMES);
      if (const auto bad = shared.non_finite(FRAMES)) {
        report_failure(fmt::format("in-place output {}", *bad));
        break;
      }
    }
    if (facts.inputs >= 2 && facts.outputs >= 2) {
      Channels crossed(shared_count, FRAMES);
      std::vector<float*> outputs(crossed.pointers(), crossed.pointers() + shared_count);
      std::swap(outputs[0], outputs[1]);
      for (int call = 0; call < 8; ++call) {
        crossed.fill_noise(seed + 200 + static_cast<std::uint64_t>(call), NOISE_LEVEL);
        process_block(effect, facts, crossed.pointers(), outputs.data(), FRAMES);
        if (const auto bad = crossed.non_finite(FRAMES)) {
          report_failure(fmt::format("output {} when each output is the other channel's input", *bad));
          break;
        }
      }
    }
  }
  effect.close();

  std::string adding = "the adding entry not compared (the plug-in has only one)";
  if (facts.has_add && facts.has_replace) {
    reporter.step("the adding entry against the replacing one");
    constexpr std::int32_t FRAMES = 512;
    constexpr float ALREADY = 0.125F;
    host::Effect replacing = make_effect(context);
    host::Effect again = make_effect(context);
    host::Effect adder = make_effect(context);
    for (host::Effect* e : {&replacing, &again, &adder}) {
      e->start(44100.0F, FRAMES);
    }
    Channels in(facts.inputs, FRAMES);
    Channels a(facts.outputs, FRAMES);
    Channels b(facts.outputs, FRAMES);
    Channels sum(facts.outputs, FRAMES);
    // The first frame where the two replacing effects differ (then nothing
    // can be compared) or where the adding one does not add.
    const auto compare_block = [&](int call) -> std::optional<std::string> {
      for (std::int32_t c = 0; c < facts.outputs; ++c) {
        for (std::int32_t n = 0; n < FRAMES; ++n) {
          if (std::bit_cast<std::uint32_t>(a.at(c, n)) != std::bit_cast<std::uint32_t>(b.at(c, n))) {
            return std::string();
          }
        }
        for (std::int32_t n = 0; n < FRAMES; ++n) {
          const float want = ALREADY + a.at(c, n);
          const float got = sum.at(c, n);
          // The plug-in may add in double precision: a unit or two apart.
          if (!(std::fabs(got - want) <= 1e-6F * std::max(1.0F, std::fabs(want)))) {
            return fmt::format(
                "the adding entry gives {} where what was there plus the replacing entry's output is "
                "{} (frame {}, channel {}, block {})",
                sample_text(got), sample_text(want), n, c, call);
          }
        }
      }
      return std::nullopt;
    };
    bool deterministic = true;
    for (int call = 0; call < 16; ++call) {
      in.fill_noise(seed + 300 + static_cast<std::uint64_t>(call), NOISE_LEVEL);
      replacing.process_replace(in.pointers(), a.pointers(), FRAMES);
      again.process_replace(in.pointers(), b.pointers(), FRAMES);
      sum.fill(ALREADY);
      adder.process_add(in.pointers(), sum.pointers(), FRAMES);
      if (const auto found = compare_block(call)) {
        deterministic = !found->empty();
        if (deterministic) {
          // Hosts rarely use the adding entry; many plug-ins let it replace.
          reporter.finding(context.strictness >= ADDING_FAIL_LEVEL ? Verdict::Fail : Verdict::Warn, *found);
        }
        break;
      }
    }
    adding = deterministic ? "the adding entry adds what the replacing one gives"
                           : "the adding entry not compared (not deterministic)";
  }
  reporter.pass(
      fmt::format("{} rates × {} block sizes: finite, within the buffers, inputs untouched; in place and "
                  "crossed; {}",
                  rates.size(), blocks.size(), adding));
}

void check_determinism(CheckContext& context, Reporter& reporter) {
  const Scenario scenario = make_scenario(context, check_seed(context.seed, "determinism"));
  const std::vector<std::int32_t> pieces = cuts(scenario, 512, nullptr);
  reporter.step("the first of two fresh effects");
  const std::vector<float> first = render(context, scenario, pieces);
  reporter.step("the second of two fresh effects");
  const std::vector<float> second = render(context, scenario, pieces);
  if (const auto difference = first_difference(first, second, scenario.frames)) {
    reporter.info("not deterministic: two fresh effects given the same input and moves differ first at " + *difference +
                  "; the block-cut check is skipped");
    return;
  }
  reporter.pass(fmt::format("two fresh effects agree bit for bit over {} frames and {} parameter moves",
                            scenario.frames, scenario.moves.size()));
}

void check_block_split(CheckContext& context, Reporter& reporter) {
  // The same scenario as the determinism check's.
  const Scenario scenario = make_scenario(context, check_seed(context.seed, "determinism"));
  Random random(check_seed(context.seed, "block-split"));
  reporter.step("512-frame blocks");
  const std::vector<float> reference = render(context, scenario, cuts(scenario, 512, nullptr));
  const int rounds = context.strictness >= 8 ? 3 : 1;
  for (int round = 0; round < rounds; ++round) {
    reporter.step(fmt::format("random cuts, round {}", round + 1));
    const std::vector<float> cut = render(context, scenario, cuts(scenario, 512, &random));
    if (const auto difference = first_difference(reference, cut, scenario.frames)) {
      reporter.fail("the output depends on how the blocks are cut: 512-frame blocks and random cuts differ first at " +
                    *difference);
      return;
    }
  }
  reporter.pass(
      fmt::format("512-frame blocks and {} set{} of random cuts give the same bits", rounds, rounds == 1 ? "" : "s"));
}

void check_automation(CheckContext& context, Reporter& reporter) {
  const PluginFacts& facts = context.facts;
  if (facts.params == 0) {
    reporter.pass("no parameters to automate");
    return;
  }
  host::Effect effect = make_effect(context);
  Random random(check_seed(context.seed, "automation"));
  for (const std::int32_t every : {1, 32}) {
    const std::int32_t frames = every == 1 ? 2048 : 16384;
    reporter.step(fmt::format("a parameter change every {} frame{}", every, every == 1 ? "" : "s"));
    effect.start(44100.0F, every);
    Channels in(facts.inputs, every);
    Channels out(facts.outputs, every);
    for (std::int32_t at = 0; at < frames; at += every) {
      effect.set_param(static_cast<std::int32_t>(random.below(facts.params)), static_cast<float>(random.uniform()));
      in.fill_noise(random.next(), NOISE_LEVEL);
      process_block(effect, facts, in.pointers(), out.pointers(), every);
      if (const auto bad = out.non_finite(every)) {
        reporter.fail(fmt::format("with a change every {} frames: output {} at block {}", every, *bad, at / every));
        return;
      }
    }
  }
  reporter.pass("parameters changed every frame and every 32 frames: output finite");
}

void check_automation_thread(CheckContext& context, Reporter& reporter) {
  const PluginFacts& facts = context.facts;
  if (facts.params == 0) {
    reporter.pass("no parameters to automate");
    return;
  }
  host::Effect effect = make_effect(context);
  effect.start(44100.0F, 256);
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> changes{0};
  const std::uint64_t seed = check_seed(context.seed, "automation-thread");
  reporter.step("processing while a second thread sets parameters");
  std::thread automation([&] {
    set_thread_role(ThreadRole::SecondHost);
    Random random(seed);
    while (!stop.load(std::memory_order_relaxed)) {
      effect.set_param(static_cast<std::int32_t>(random.below(facts.params)), static_cast<float>(random.uniform()));
      changes.fetch_add(1, std::memory_order_relaxed);
    }
  });
  Channels in(facts.inputs, 256);
  Channels out(facts.outputs, 256);
  std::optional<std::string> bad;
  for (int block = 0; block < 400 && !bad; ++block) {
    in.fill_noise(seed + static_cast<std::uint64_t>(block), NOISE_LEVEL);
    process_block(effect, facts, in.pointers(), out.pointers(), 256);
    bad = out.non_finite(256);
  }
  stop.store(true);
  automation.join();
  if (bad) {
    reporter.fail("with parameters set from a second thread: output " + *bad);
    return;
  }
  reporter.pass(
      fmt::format("{} parameter changes from a second thread during 400 blocks: output finite", changes.load()));
}

void check_instance_threads(CheckContext& context, Reporter& reporter) {
  const PluginFacts& facts = context.facts;
  constexpr int THREADS = 4;
  reporter.step(fmt::format("{} effects made, played and closed on {} threads at once", THREADS, THREADS));
  std::mutex lock;
  std::vector<std::string> problems;
  std::vector<std::thread> threads;
  threads.reserve(THREADS);
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      set_thread_role(ThreadRole::Host);
      try {
        host::Effect effect = make_effect(context);
        effect.start(44100.0F, 512);
        Channels in(facts.inputs, 512);
        Channels out(facts.outputs, 512);
        for (int block = 0; block < 50; ++block) {
          in.fill_noise(static_cast<std::uint64_t>(t) * 1000 + static_cast<std::uint64_t>(block), NOISE_LEVEL);
          process_block(effect, facts, in.pointers(), out.pointers(), 512);
          if (const auto bad = out.non_finite(512)) {
            const std::scoped_lock guard(lock);
            problems.push_back(fmt::format("thread {}: output {}", t, *bad));
            break;
          }
        }
        effect.close();
      } catch (const std::exception& e) {
        const std::scoped_lock guard(lock);
        problems.push_back(fmt::format("thread {}: {}", t, e.what()));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const std::string& problem : problems) {
    reporter.fail(problem);
  }
  reporter.pass(fmt::format("{} effects on {} threads at once: made, played and closed", THREADS, THREADS));
}

}  // namespace sbhost::validate
