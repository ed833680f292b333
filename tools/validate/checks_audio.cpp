// Checks of the audio: the matrix of rates and block sizes, determinism and
// block cuts, automation, and effects on several threads.
#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "tools/validate/check_support.h"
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

// The scenario's moves as render options: a stepped lane for each
// parameter moved, from the value a fresh effect holds to each move at its
// frame (the last of a frame's moves of one parameter, which is the one
// that counts). A render cuts its blocks at each move, as the scenario does.
std::string automation_options(const CheckContext& context, const Scenario& scenario) {
  if (scenario.moves.empty()) {
    return "";
  }
  host::Effect effect = make_effect(context);
  const std::vector<float> initial = param_values(effect, context.facts.params);
  std::vector<std::vector<std::pair<std::int32_t, float>>> lanes(static_cast<std::size_t>(context.facts.params));
  for (const Move& move : scenario.moves) {
    auto& lane = lanes[static_cast<std::size_t>(move.param)];
    if (!lane.empty() && lane.back().first == move.frame) {
      lane.back().second = move.value;
    } else {
      lane.emplace_back(move.frame, move.value);
    }
  }
  std::string options;
  for (std::size_t p = 0; p < lanes.size(); ++p) {
    if (lanes[p].empty()) {
      continue;
    }
    std::string points = lanes[p].front().first > 0 ? fmt::format(",0f:{}", initial[p]) : std::string();
    for (const auto& [frame, value] : lanes[p]) {
      points += fmt::format(",{}f:{}", frame, value);
    }
    options += fmt::format("{}--automate '{}=step{}'", options.empty() ? "" : " ", p, points);
  }
  return options;
}

// A fresh effect given a scenario piece by piece, the moves sent before the
// frame they are due at, its output kept channel after channel.
class Player {
 public:
  Player(const CheckContext& context, const Scenario& scenario)
      : facts_(context.facts),
        scenario_(scenario),
        effect_(make_effect(context)),
        in_(facts_.inputs, MAX_PIECE),
        out_(facts_.outputs, MAX_PIECE),
        result_(static_cast<std::size_t>(facts_.outputs) * static_cast<std::size_t>(scenario.frames)) {
    effect_.start(44100.0F, MAX_PIECE);
  }

  void play_piece(std::int32_t length) {
    while (move_ < scenario_.moves.size() && scenario_.moves[move_].frame <= at_) {
      effect_.set_param(scenario_.moves[move_].param, scenario_.moves[move_].value);
      ++move_;
    }
    for (std::int32_t c = 0; c < facts_.inputs; ++c) {
      std::memcpy(in_.channel(c), scenario_.input[static_cast<std::size_t>(c)].data() + at_,
                  static_cast<std::size_t>(length) * sizeof(float));
    }
    play(effect_, facts_, in_, out_, length);
    for (std::int32_t c = 0; c < facts_.outputs; ++c) {
      std::memcpy(result_.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(scenario_.frames) + at_,
                  out_.channel(c), static_cast<std::size_t>(length) * sizeof(float));
    }
    at_ += length;
  }

  [[nodiscard]] const std::vector<float>& result() const { return result_; }

 private:
  const PluginFacts& facts_;
  const Scenario& scenario_;
  host::Effect effect_;
  Channels in_;
  Channels out_;
  std::vector<float> result_;
  std::size_t move_ = 0;
  std::int32_t at_ = 0;
};

// The output, channel after channel, of a fresh effect given the scenario in
// the given pieces.
std::vector<float> render(const CheckContext& context, const Scenario& scenario,
                          const std::vector<std::int32_t>& pieces) {
  Player player(context, scenario);
  for (const std::int32_t length : pieces) {
    player.play_piece(length);
  }
  return player.result();
}

// `render` of each scenario in a fresh copy of the process: no state
// another effect left.
std::vector<std::vector<float>> render_fresh(
    const CheckContext& context, const std::vector<std::pair<const Scenario*, std::vector<std::int32_t>>>& jobs) {
  std::vector<std::function<std::vector<float>()>> renders;
  renders.reserve(jobs.size());
  for (const auto& job : jobs) {
    renders.emplace_back([&] { return render(context, *job.first, job.second); });
  }
  std::vector<std::vector<float>> results;
  for (auto& samples : in_fresh_processes(renders)) {
    if (!samples) {
      throw std::runtime_error("a copy of the process that played an effect alone did not end well");
    }
    results.push_back(std::move(*samples));
  }
  return results;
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

// The rates and block sizes the matrix tries, and how long each runs.
struct Matrix {
  std::vector<float> rates;
  std::vector<std::int32_t> blocks;
  std::int32_t min_frames = 0;
};

Matrix processing_matrix(int strictness) {
  if (strictness >= FULL_MATRIX_LEVEL) {
    return {{22050.0F, 44100.0F, 44123.45F, 48000.0F, 88200.0F, 96000.0F, 192000.0F},
            {1, 17, 64, 512, 2027, 4096, 16384, 0},
            8192};
  }
  return {{44100.0F, 48000.0F, 44123.45F}, {1, 17, 512, 4096, 0}, 2048};
}

// Subnormal output samples over the whole matrix, and where the first was.
struct Subnormals {
  std::int64_t count = 0;
  std::string first_where;

  void add(std::int64_t found, const std::string& where) {
    if (found > 0 && count == 0) {
      first_where = where;
    }
    count += found;
  }
};

std::vector<std::vector<float>> copy_inputs(Channels& in, std::int32_t inputs, std::int32_t size) {
  std::vector<std::vector<float>> copy;
  copy.reserve(static_cast<std::size_t>(inputs));
  for (std::int32_t c = 0; c < inputs; ++c) {
    copy.emplace_back(in.channel(c), in.channel(c) + size);
  }
  return copy;
}

// What is wrong with the buffers after one block: a non-finite output, a
// write past either buffer, or a changed input.
std::optional<std::string> block_fault(Channels& in, const Channels& out, const std::vector<std::vector<float>>& before,
                                       std::int32_t block, std::int32_t size, const std::string& where) {
  if (const auto bad = out.non_finite(block)) {
    return fmt::format("output {} ({})", *bad, where);
  }
  if (const auto damage = out.guard_damage()) {
    return fmt::format("writes past the output: {} ({})", *damage, where);
  }
  if (const auto damage = in.guard_damage()) {
    return fmt::format("writes past the input: {} ({})", *damage, where);
  }
  for (std::size_t c = 0; c < before.size(); ++c) {
    if (std::memcmp(before[c].data(), in.channel(static_cast<std::int32_t>(c)),
                    static_cast<std::size_t>(size) * sizeof(float)) != 0) {
      return fmt::format("changes its input ({})", where);
    }
  }
  return std::nullopt;
}

// One cell of the matrix: noise, then a quarter of silence, in blocks of
// `block` frames at `rate`. Answers whether it found a fault; the first one
// ends the cell.
bool process_cell(host::Effect& effect, const PluginFacts& facts, Reporter& reporter, float rate, std::int32_t block,
                  std::int32_t min_frames, std::uint64_t seed, Subnormals& subnormals) {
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
    const std::vector<std::vector<float>> before = copy_inputs(in, facts.inputs, size);
    process_block(effect, facts, in.pointers(), out.pointers(), block);
    const std::string where =
        fmt::format("{}, blocks of {}, block {}{}", rate_text(rate), block, call, silent ? " (silence in)" : "");
    if (const auto fault = block_fault(in, out, before, block, size, where)) {
      // The render's demo input is at 44100 Hz; it warns of samples that
      // are not finite. A write past a buffer or into the input no render
      // shows.
      const bool renderable = rate == 44100.0F && block > 0 && out.non_finite(block);
      reporter.fail(*fault, renderable ? render_command("validate-out.wav", fmt::format("--block {}", block)) : "");
      return true;
    }
    subnormals.add(out.subnormals(block), where);
  }
  return false;
}

// The matrix's cells in the order they are played: first a cover of the
// smaller matrix (each of its rates and block sizes once), then the rest of
// it, then the rest of the full one. A plug-in that takes long to switch on
// at a new rate or block size (one that loads an impulse response) gets
// the cover at least, and more as the time limit allows.
std::vector<std::pair<float, std::int32_t>> cells_in_order(const Matrix& matrix) {
  const Matrix smaller = processing_matrix(1);
  std::vector<std::pair<float, std::int32_t>> cells;
  const std::size_t cover = std::max(smaller.rates.size(), smaller.blocks.size());
  for (std::size_t i = 0; i < cover; ++i) {
    cells.emplace_back(smaller.rates[i % smaller.rates.size()], smaller.blocks[i % smaller.blocks.size()]);
  }
  const auto has = [](const auto& list, const auto& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  for (const bool in_smaller : {true, false}) {
    for (const float rate : matrix.rates) {
      for (const std::int32_t block : matrix.blocks) {
        const std::pair<float, std::int32_t> cell{rate, block};
        if ((has(smaller.rates, rate) && has(smaller.blocks, block)) == in_smaller && !has(cells, cell)) {
          cells.push_back(cell);
        }
      }
    }
  }
  return cells;
}

// Answers the note of cells left out for time ("" when none was).
std::string check_matrix(const CheckContext& context, host::Effect& effect, Reporter& reporter, const Matrix& matrix,
                         std::uint64_t seed) {
  const std::vector<std::pair<float, std::int32_t>> cells = cells_in_order(matrix);
  const Matrix smaller = processing_matrix(1);
  const auto cover = static_cast<std::int64_t>(std::max(smaller.rates.size(), smaller.blocks.size()));
  StepBudget budget(context, static_cast<std::int64_t>(cells.size()), cover, 0.5);
  Subnormals subnormals;
  int failures = 0;
  // Each fault ends its cell; a few are enough to show it.
  while (failures <= 3 && budget.next()) {
    const auto& [rate, block] = cells[static_cast<std::size_t>(budget.taken() - 1)];
    if (process_cell(effect, context.facts, reporter, rate, block, matrix.min_frames, seed, subnormals)) {
      ++failures;
    }
  }
  if (subnormals.count > 0) {
    reporter.warn(fmt::format("{} subnormal output samples, first at {}", subnormals.count, subnormals.first_where));
  }
  return failures > 3 ? std::string() : budget.note("pairs of rate and block size");
}

constexpr std::int32_t SHORT_BLOCK = 512;

// Eight blocks of noise from `buffers` to `outputs` (which may be the same
// memory); the first non-finite sample in `buffers`, if any.
std::optional<std::string> first_non_finite(host::Effect& effect, const PluginFacts& facts, Channels& buffers,
                                            float** outputs, std::uint64_t seed) {
  for (int call = 0; call < 8; ++call) {
    buffers.fill_noise(seed + static_cast<std::uint64_t>(call), NOISE_LEVEL);
    process_block(effect, facts, buffers.pointers(), outputs, SHORT_BLOCK);
    if (auto bad = buffers.non_finite(SHORT_BLOCK)) {
      return bad;
    }
  }
  return std::nullopt;
}

void check_shared_buffers(host::Effect& effect, const PluginFacts& facts, Reporter& reporter, std::uint64_t seed) {
  reporter.step("in-place processing and crossed channels");
  effect.start(44100.0F, SHORT_BLOCK);
  const std::int32_t shared_count = std::max(facts.inputs, facts.outputs);
  Channels shared(shared_count, SHORT_BLOCK);
  if (const auto bad = first_non_finite(effect, facts, shared, shared.pointers(), seed + 100)) {
    reporter.fail(fmt::format("in-place output {}", *bad));
  }
  if (facts.inputs >= 2 && facts.outputs >= 2) {
    Channels crossed(shared_count, SHORT_BLOCK);
    std::vector<float*> outputs(crossed.pointers(), crossed.pointers() + shared_count);
    std::swap(outputs[0], outputs[1]);
    if (const auto bad = first_non_finite(effect, facts, crossed, outputs.data(), seed + 200)) {
      reporter.fail(fmt::format("output {} when each output is the other channel's input", *bad));
    }
  }
}

constexpr float ALREADY = 0.125F;

// The first frame where the two replacing effects differ (an empty text:
// then nothing can be compared) or where the adding one does not add.
std::optional<std::string> adding_difference(const Channels& a, const Channels& b, const Channels& sum,
                                             std::int32_t outputs, int call) {
  for (std::int32_t c = 0; c < outputs; ++c) {
    for (std::int32_t n = 0; n < SHORT_BLOCK; ++n) {
      if (std::bit_cast<std::uint32_t>(a.at(c, n)) != std::bit_cast<std::uint32_t>(b.at(c, n))) {
        return std::string();
      }
    }
    for (std::int32_t n = 0; n < SHORT_BLOCK; ++n) {
      const float want = ALREADY + a.at(c, n);
      const float got = sum.at(c, n);
      // The plug-in may add in double precision: a unit or two apart.
      if (!(std::fabs(got - want) <= 1e-6F * std::max(1.0F, std::fabs(want)))) {
        // Where it gives just the replacing entry's output, the diagnosis is plain.
        bool replaces = true;
        for (std::int32_t m = 0; m < SHORT_BLOCK && replaces; ++m) {
          replaces = std::bit_cast<std::uint32_t>(sum.at(c, m)) == std::bit_cast<std::uint32_t>(a.at(c, m));
        }
        return fmt::format(
            "{}the adding entry gives {} where what was there plus the replacing entry's output is "
            "{} (frame {}, channel {}, block {})",
            replaces ? "replaces instead of adding: " : "", sample_text(got), sample_text(want), n, c, call);
      }
    }
  }
  return std::nullopt;
}

// What the summary says of in-place processing and of the adding entry.
struct EntryNotes {
  std::string in_place = "in place the same bits as separate buffers";
  std::string adding = "the adding entry adds what the replacing one gives";
};

// The first frame where in-place output differs from separate buffers'.
std::optional<std::string> in_place_difference(const Channels& separate, const Channels& shared, std::int32_t outputs,
                                               int call) {
  for (std::int32_t c = 0; c < outputs; ++c) {
    for (std::int32_t n = 0; n < SHORT_BLOCK; ++n) {
      if (std::bit_cast<std::uint32_t>(separate.at(c, n)) != std::bit_cast<std::uint32_t>(shared.at(c, n))) {
        return fmt::format(
            "in place (each output the same memory as its input) it gives {} where separate "
            "buffers give {} (frame {}, channel {}, block {})",
            sample_text(shared.at(c, n)), sample_text(separate.at(c, n)), n, c, call);
      }
    }
  }
  return std::nullopt;
}

// Fresh effects fed the same noise: two into separate buffers (the second
// tells whether the plug-in is deterministic at all), one in place and,
// where the plug-in has both entries, one through the adding entry onto
// what was there. One set of effects serves both comparisons: an effect
// that takes long to open costs four openings, not six.
EntryNotes check_entries(const CheckContext& context, Reporter& reporter, std::uint64_t seed) {
  const PluginFacts& facts = context.facts;
  const bool adding = facts.has_add && facts.has_replace;
  reporter.step("in-place output and the adding entry against separate buffers");
  host::Effect separate = make_effect(context);
  host::Effect again = make_effect(context);
  host::Effect in_place = make_effect(context);
  std::optional<host::Effect> adder;
  if (adding) {
    adder.emplace(make_effect(context));
  }
  for (host::Effect* e : {&separate, &again, &in_place}) {
    e->start(44100.0F, SHORT_BLOCK);
  }
  if (adder) {
    adder->start(44100.0F, SHORT_BLOCK);
  }
  const std::int32_t shared_count = std::max(facts.inputs, facts.outputs);
  Channels in(facts.inputs, SHORT_BLOCK);
  Channels a(facts.outputs, SHORT_BLOCK);
  Channels b(facts.outputs, SHORT_BLOCK);
  Channels shared(shared_count, SHORT_BLOCK);
  Channels sum(facts.outputs, SHORT_BLOCK);
  EntryNotes notes;
  if (!adding) {
    notes.adding = "the adding entry not compared (the plug-in has only one)";
  }
  bool in_place_open = true;
  bool adding_open = adding;
  for (int call = 0; call < 16 && (in_place_open || adding_open); ++call) {
    in.fill_noise(seed + 400 + static_cast<std::uint64_t>(call), NOISE_LEVEL);
    shared.fill_noise(seed + 400 + static_cast<std::uint64_t>(call), NOISE_LEVEL);
    play(separate, facts, in, a, SHORT_BLOCK);
    play(again, facts, in, b, SHORT_BLOCK);
    if (in_place_open) {
      process_block(in_place, facts, shared.pointers(), shared.pointers(), SHORT_BLOCK);
    }
    if (adding_open) {
      sum.fill(ALREADY);
      adder->process_add(in.pointers(), sum.pointers(), SHORT_BLOCK);
    }
    bool deterministic = true;
    for (std::int32_t c = 0; c < facts.outputs; ++c) {
      deterministic = deterministic && same_bits(a.channel(c), b.channel(c), SHORT_BLOCK);
    }
    if (!deterministic) {
      if (in_place_open) {
        notes.in_place = "in-place output not compared (not deterministic)";
      }
      if (adding_open) {
        notes.adding = "the adding entry not compared (not deterministic)";
      }
      break;
    }
    if (in_place_open) {
      if (const auto found = in_place_difference(a, shared, facts.outputs, call)) {
        reporter.fail(*found);
        notes.in_place = "";
        in_place_open = false;
      }
    }
    if (adding_open) {
      if (const auto found = adding_difference(a, b, sum, facts.outputs, call)) {
        // Hosts rarely use the adding entry; many plug-ins let it replace.
        reporter.finding(context.strictness >= ADDING_FAIL_LEVEL ? Verdict::Fail : Verdict::Warn, *found);
        adding_open = false;
      }
    }
  }
  return notes;
}

// Half a second of silence per strictness level, after a block of noise:
// a decaying tail that is not flushed turns subnormal only after seconds.
void check_long_silence(const CheckContext& context, host::Effect& effect, Reporter& reporter, std::uint64_t seed) {
  const PluginFacts& facts = context.facts;
  const double seconds = 0.5 * context.strictness;
  reporter.step(fmt::format("{:.1f} s of silence after noise, watched for subnormal output", seconds));
  effect.start(44100.0F, SHORT_BLOCK);
  Channels in(facts.inputs, SHORT_BLOCK);
  Channels out(facts.outputs, SHORT_BLOCK);
  in.fill_noise(seed + 500, NOISE_LEVEL);
  play(effect, facts, in, out, SHORT_BLOCK);
  in.fill(0.0F);
  const auto blocks = static_cast<std::int64_t>(seconds * 44100.0 / SHORT_BLOCK);
  std::int64_t count = 0;
  std::int64_t first = -1;
  for (std::int64_t block = 0; block < blocks; ++block) {
    play(effect, facts, in, out, SHORT_BLOCK);
    const std::int64_t found = out.subnormals(SHORT_BLOCK);
    if (found > 0 && first < 0) {
      first = block;
    }
    count += found;
  }
  if (count > 0) {
    reporter.warn(fmt::format("{} subnormal output sample{} in {:.1f} s of silence after noise, the first {:.2f} s in",
                              count, count == 1 ? "" : "s", seconds,
                              static_cast<double>(first * SHORT_BLOCK) / 44100.0));
  }
}

}  // namespace

void check_processing(CheckContext& context, Reporter& reporter) {
  const PluginFacts& facts = context.facts;
  const Matrix matrix = processing_matrix(context.strictness);
  const std::uint64_t seed = check_seed(context.seed, "processing");
  host::Effect effect = make_effect(context);
  const std::string cut = check_matrix(context, effect, reporter, matrix, seed);
  check_shared_buffers(effect, facts, reporter, seed);
  // The same effect for the silence: what it watches is a tail after noise.
  check_long_silence(context, effect, reporter, seed);
  effect.close();
  const EntryNotes entries = check_entries(context, reporter, seed);
  reporter.pass(fmt::format(
      "{} rates × {} block sizes{}: finite, within the buffers, inputs untouched; in place and "
      "crossed; {}; {:.1f} s of silence without subnormals; {}",
      matrix.rates.size(), matrix.blocks.size(), cut, entries.in_place, 0.5 * context.strictness, entries.adding));
}

void check_determinism(CheckContext& context, Reporter& reporter) {
  const Scenario scenario = make_scenario(context, check_seed(context.seed, "determinism"));
  const std::vector<std::int32_t> pieces = cuts(scenario, 512, nullptr);
  // Each in a fresh copy of the process: state shared between effects is
  // the instances check's finding, not this one's.
  reporter.step("two fresh effects, each in a fresh copy of the process");
  const auto renders = render_fresh(context, {{&scenario, pieces}, {&scenario, pieces}});
  const std::vector<float>& first = renders[0];
  const std::vector<float>& second = renders[1];
  if (const auto difference = first_difference(first, second, scenario.frames)) {
    reporter.info("not deterministic: two fresh effects given the same input and moves differ first at " + *difference +
                  "; the checks that compare outputs are skipped");
    return;
  }
  reporter.pass(fmt::format("two fresh effects agree bit for bit over {} frames and {} parameter moves",
                            scenario.frames, scenario.moves.size()));
}

namespace {

// Where two renders of the scenario differ most, against the first's peak.
struct Difference {
  double largest = 0.0;  // absolute
  double peak = 0.0;     // of the first render
  std::size_t at = 0;    // sample index of the largest difference
  [[nodiscard]] bool any() const { return largest > 0.0; }
  // dB relative to the peak (+inf for a difference on silence).
  [[nodiscard]] double decibels() const {
    return peak > 0.0 ? 20.0 * std::log10(largest / peak) : std::numeric_limits<double>::infinity();
  }
};

Difference largest_difference(const std::vector<float>& a, const std::vector<float>& b) {
  Difference d;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    d.peak = std::max(d.peak, static_cast<double>(std::fabs(a[i])));
    const bool same_bits = std::bit_cast<std::uint32_t>(a[i]) == std::bit_cast<std::uint32_t>(b[i]);
    if (same_bits) {
      continue;
    }
    const double gap = std::isfinite(a[i]) && std::isfinite(b[i])
                           ? std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i]))
                           : std::numeric_limits<double>::infinity();
    // A difference of sign of zero still counts, as the smallest there is.
    const double counted = std::max(gap, static_cast<double>(std::numeric_limits<float>::denorm_min()));
    if (counted > d.largest) {
      d.largest = counted;
      d.at = i;
    }
  }
  return d;
}

std::string decibel_text(double decibels) {
  return std::isfinite(decibels) ? fmt::format("{:.1f} dB", decibels) : std::string("on silence");
}

}  // namespace

void check_instances(CheckContext& context, Reporter& reporter) {
  const Scenario first = make_scenario(context, check_seed(context.seed, "instances 1"));
  const Scenario second = make_scenario(context, check_seed(context.seed, "instances 2"));
  const std::vector<std::int32_t> first_pieces = cuts(first, 512, nullptr);
  const std::vector<std::int32_t> second_pieces = cuts(second, 512, nullptr);
  reporter.step("each of two effects alone, in a fresh copy of the process");
  const auto alone = render_fresh(context, {{&first, first_pieces}, {&second, second_pieces}});
  const std::vector<float>& first_alone = alone[0];
  const std::vector<float>& second_alone = alone[1];
  reporter.step("two effects made together, played in turn with other input and moves");
  Player a(context, first);
  Player b(context, second);
  for (std::size_t i = 0; i < std::max(first_pieces.size(), second_pieces.size()); ++i) {
    if (i < first_pieces.size()) {
      a.play_piece(first_pieces[i]);
    }
    if (i < second_pieces.size()) {
      b.play_piece(second_pieces[i]);
    }
  }
  for (const auto& [which, together, alone, frames] :
       {std::tuple{"first", &a.result(), &first_alone, first.frames},
        std::tuple{"second", &b.result(), &second_alone, second.frames}}) {
    if (const auto difference = first_difference(*alone, *together, frames)) {
      const Difference d = largest_difference(*alone, *together);
      reporter.fail(
          fmt::format("effects share state: the {} of two effects played together differs from it played "
                      "alone, first at {}, by up to {} relative to the peak at frame {}",
                      which, *difference, decibel_text(d.decibels()), d.at % static_cast<std::size_t>(frames)));
      return;
    }
  }
  reporter.pass(
      fmt::format("two effects played in turn each give the bits of one played alone ({} frames)", first.frames));
}

namespace {

// The piece of `pieces` that holds `frame`, as "frames A to B".
std::string piece_around(const std::vector<std::int32_t>& pieces, std::int32_t frame) {
  std::int32_t at = 0;
  for (const std::int32_t length : pieces) {
    if (frame < at + length) {
      return fmt::format("in a piece of {} frame{} from frame {}", length, length == 1 ? "" : "s", at);
    }
    at += length;
  }
  return "past the pieces";
}

std::int32_t piece_length_at(const std::vector<std::int32_t>& pieces, std::int32_t frame) {
  std::int32_t at = 0;
  for (const std::int32_t length : pieces) {
    if (frame < at + length) {
      return length;
    }
    at += length;
  }
  return 0;
}

// The glibc allocator fills each allocation with the complement of this
// byte (and each freed block with it); the largest blocks that it takes from
// the system, which come zeroed, it makes from the heap instead.
constexpr int MMAP_THRESHOLD = 32 * 1024 * 1024;

void fill_allocations(int byte) {
  (void)mallopt(M_PERTURB, byte);
  (void)mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD);
}

// The same settings for a render, through the C library's tunables.
std::string filled_render(int byte, const std::string& output, const std::string& options) {
  return fmt::format("GLIBC_TUNABLES=glibc.malloc.perturb={}:glibc.malloc.mmap_threshold={} {}", byte, MMAP_THRESHOLD,
                     render_command(output, options));
}

}  // namespace

void check_block_split(CheckContext& context, Reporter& reporter) {
  // The same scenario as the determinism check's.
  const Scenario scenario = make_scenario(context, check_seed(context.seed, "determinism"));
  Random random(check_seed(context.seed, "block-split"));
  reporter.step("512-frame blocks");
  const std::vector<float> reference = render(context, scenario, cuts(scenario, 512, nullptr));
  const int rounds = context.strictness >= 8 ? 3 : 1;
  Difference worst;
  std::string worst_where;
  std::int32_t worst_piece = 0;
  for (int round = 0; round < rounds; ++round) {
    reporter.step(fmt::format("random cuts, round {}", round + 1));
    const std::vector<std::int32_t> pieces = cuts(scenario, 512, &random);
    const std::vector<float> cut = render(context, scenario, pieces);
    const Difference d = largest_difference(reference, cut);
    if (d.any() && d.largest > worst.largest) {
      worst = d;
      const auto frame = static_cast<std::int32_t>(d.at % static_cast<std::size_t>(scenario.frames));
      worst_where = fmt::format("frame {}, channel {}, random cuts of round {} ({}; {} pieces in all)", frame,
                                d.at / static_cast<std::size_t>(scenario.frames), round + 1,
                                piece_around(pieces, frame), pieces.size());
      worst_piece = piece_length_at(pieces, frame);
    }
  }
  if (worst.any()) {
    const Verdict verdict = worst.decibels() > BLOCK_SPLIT_FLOOR_DB ? Verdict::Fail : Verdict::Warn;
    // Renders cut their blocks at the moves only; blocks of the length of
    // the piece where it differed most stand for the random cuts.
    const std::int32_t other = worst_piece != 512 && worst_piece > 0 ? worst_piece : 1;
    const std::string moves = automation_options(context, scenario);
    const std::string space = moves.empty() ? "" : " ";
    const std::string render = differing_renders(
        "validate-512.wav", render_command("validate-512.wav", "--block 512" + space + moves),
        fmt::format("validate-{}.wav", other),
        render_command(fmt::format("validate-{}.wav", other), fmt::format("--block {}{}{}", other, space, moves)));
    reporter.finding(verdict,
                     fmt::format("the output depends on how the blocks are cut: 512-frame blocks and random cuts "
                                 "differ by up to {} relative to the peak ({} the floor of {} dB), at {}",
                                 decibel_text(worst.decibels()), verdict == Verdict::Fail ? "above" : "below",
                                 BLOCK_SPLIT_FLOOR_DB, worst_where),
                     render);
    return;
  }
  reporter.pass(
      fmt::format("512-frame blocks and {} set{} of random cuts give the same bits", rounds, rounds == 1 ? "" : "s"));
}

void check_uninitialised(CheckContext& context, Reporter& reporter) {
  const Scenario scenario = make_scenario(context, check_seed(context.seed, "determinism"));
  const std::vector<std::int32_t> blocks = cuts(scenario, 512, nullptr);
  reporter.step("512-frame blocks with the allocations filled with 0x5A, then with 0xA5, each in a fresh copy");
  std::vector<std::function<std::vector<float>()>> renders;
  for (const int byte : {0xA5, 0x5A}) {
    renders.emplace_back([&, byte] {
      fill_allocations(byte);
      return render(context, scenario, blocks);
    });
  }
  auto results = in_fresh_processes(renders);
  if (!results[0] || !results[1]) {
    throw std::runtime_error("a copy of the process that played an effect alone did not end well");
  }
  if (const Difference d = largest_difference(*results[0], *results[1]); d.any()) {
    const std::string moves =
        "--block 512" + std::string(scenario.moves.empty() ? "" : " ") + automation_options(context, scenario);
    reporter.fail(
        fmt::format(
            "reads memory it did not initialise: the same input in 512-frame blocks differs when its allocations are "
            "filled with other bytes, by up to {} relative to the peak, first most at frame {}, channel {}",
            decibel_text(d.decibels()), d.at % static_cast<std::size_t>(scenario.frames),
            d.at / static_cast<std::size_t>(scenario.frames)),
        differing_renders("validate-a5.wav", filled_render(0xA5, "validate-a5.wav", moves), "validate-5a.wav",
                          filled_render(0x5A, "validate-5a.wav", moves)));
    return;
  }
  reporter.pass("the output is the same with its allocations filled with 0x5A and with 0xA5");
}

namespace {

// Parameter indexes in an order that visits each one before any again:
// however few changes a slow plug-in gets, every parameter moves.
class ParamCycle {
 public:
  ParamCycle(std::int32_t count, Random& random) : random_(random), order_(static_cast<std::size_t>(count)) {
    for (std::int32_t p = 0; p < count; ++p) {
      order_[static_cast<std::size_t>(p)] = p;
    }
  }
  std::int32_t next() {
    if (at_ == 0) {
      for (std::size_t i = order_.size(); i > 1; --i) {
        std::swap(order_[i - 1], order_[static_cast<std::size_t>(random_.below(static_cast<std::int64_t>(i)))]);
      }
    }
    const std::int32_t p = order_[at_];
    at_ = (at_ + 1) % order_.size();
    return p;
  }

 private:
  Random& random_;
  std::vector<std::int32_t> order_;
  std::size_t at_ = 0;
};

// Frames played with a change every frame and every 32 frames, and the
// fewest a slow plug-in still gets.
constexpr std::array<std::tuple<std::int32_t, std::int64_t, std::int64_t>, 2> AUTOMATION_RUNS{
    {{1, 2048, 16}, {32, 16384, 256}}};

}  // namespace

void check_automation(CheckContext& context, Reporter& reporter) {
  const PluginFacts& facts = context.facts;
  if (facts.params == 0) {
    reporter.pass("no parameters to automate");
    return;
  }
  host::Effect effect = make_effect(context);
  Random random(check_seed(context.seed, "automation"));
  ParamCycle params(facts.params, random);
  std::string notes;
  for (const auto& [every, frames, fewest] : AUTOMATION_RUNS) {
    reporter.step(fmt::format("a parameter change every {} frame{}", every, every == 1 ? "" : "s"));
    effect.start(44100.0F, every);
    Channels in(facts.inputs, every);
    Channels out(facts.outputs, every);
    // The first run gets half the time left; the second, the rest.
    StepBudget blocks(context, frames / every, fewest / every, every == 1 ? 0.5 : 1.0);
    while (blocks.next()) {
      effect.set_param(params.next(), static_cast<float>(random.uniform()));
      in.fill_noise(random.next(), NOISE_LEVEL);
      play(effect, facts, in, out, every);
      if (const auto bad = out.non_finite(every)) {
        reporter.fail(
            fmt::format("with a change every {} frames: output {} at block {}", every, *bad, blocks.taken() - 1));
        return;
      }
    }
    notes += blocks.note(fmt::format("blocks with a change every {} frame{}", every, every == 1 ? "" : "s"));
  }
  reporter.pass("parameters changed every frame and every 32 frames: output finite" + notes);
}

namespace {

// Changes from the second thread that must land while blocks are processed
// in each round, and the blocks a round may take to see them.
constexpr std::int64_t WANTED_CHANGES = 1000;
constexpr int MIN_THREAD_BLOCKS = 400;
constexpr int MAX_THREAD_BLOCKS = 40000;
constexpr double MAX_ROUND_SECONDS = 2.0;

struct ThreadRound {
  std::optional<std::string> fault;
  std::int64_t changes = 0;
  int blocks = 0;
};

// One fresh effect processing while a second thread sets parameters, until
// WANTED_CHANGES of them landed between the first and the last block.
ThreadRound automation_round(const CheckContext& context, std::uint64_t seed) {
  const PluginFacts& facts = context.facts;
  host::Effect effect = make_effect(context);
  effect.start(44100.0F, 256);
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> changes{0};
  std::thread automation([&] {
    set_thread_role(ThreadRole::SecondHost);
    Random random(seed);
    while (!go.load(std::memory_order_acquire)) {
      std::this_thread::yield();
    }
    while (!stop.load(std::memory_order_relaxed)) {
      effect.set_param(static_cast<std::int32_t>(random.below(facts.params)), static_cast<float>(random.uniform()));
      changes.fetch_add(1, std::memory_order_relaxed);
    }
  });
  Channels in(facts.inputs, 256);
  Channels out(facts.outputs, 256);
  ThreadRound round;
  go.store(true, std::memory_order_release);
  const auto started = std::chrono::steady_clock::now();
  try {
    for (; round.blocks < MAX_THREAD_BLOCKS && !round.fault; ++round.blocks) {
      if (round.blocks >= MIN_THREAD_BLOCKS &&
          (changes.load(std::memory_order_relaxed) >= WANTED_CHANGES ||
           std::chrono::steady_clock::now() - started > std::chrono::duration<double>(MAX_ROUND_SECONDS))) {
        break;
      }
      in.fill_noise(seed + static_cast<std::uint64_t>(round.blocks), NOISE_LEVEL);
      play(effect, facts, in, out, 256);
      round.fault = out.non_finite(256);
      if (round.fault) {
        round.fault = "output " + *round.fault;
      }
    }
  } catch (const BufferFault& e) {
    round.fault = e.what();
  }
  round.changes = changes.load();
  stop.store(true);
  automation.join();
  return round;
}

}  // namespace

void check_automation_thread(CheckContext& context, Reporter& reporter) {
  const PluginFacts& facts = context.facts;
  if (facts.params == 0) {
    reporter.pass("no parameters to automate");
    return;
  }
  // A race shows or not by the threads' timing: more rounds, more chances.
  const int rounds = 1 + context.strictness / 2;
  const std::uint64_t seed = check_seed(context.seed, "automation-thread");
  std::int64_t fewest = std::numeric_limits<std::int64_t>::max();
  for (int r = 0; r < rounds; ++r) {
    reporter.step(fmt::format("processing while a second thread sets parameters, round {} of {}", r + 1, rounds));
    const ThreadRound round = automation_round(context, seed + static_cast<std::uint64_t>(r) * 7919U);
    if (round.fault) {
      reporter.fail(
          fmt::format("with parameters set from a second thread (round {} of {}, {} changes landed; "
                      "timing-dependent, it may need --repeat to show again): {}",
                      r + 1, rounds, round.changes, *round.fault));
      return;
    }
    fewest = std::min(fewest, round.changes);
    if (round.changes < WANTED_CHANGES) {
      reporter.warn(fmt::format("only {} parameter changes from the second thread landed in {} blocks (round {})",
                                round.changes, round.blocks, r + 1));
    }
  }
  reporter.pass(
      fmt::format("{} rounds, each with at least {} parameter changes from a second thread while "
                  "processing: output finite, within the buffers (timing-dependent)",
                  rounds, fewest));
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
          play(effect, facts, in, out, 512);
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
