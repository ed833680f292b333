// The cost of processing, measured through the loaded plug-in's record as a
// host calls it, next to the floor this machine sets for the same work: a
// copy of the same buffers for plain boost, and the bare double-precision
// sines at the very arguments the effect evaluates for the modulated modes.
// Effect and floor take turns batch by batch within each row, so that both
// see the same machine; every row reports its ratio to its floor, and a
// summary at the end lists the rows the targets are about.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#ifdef SB_LV2_BINARY
#include <dlfcn.h>
#include <lv2/core/lv2.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/plugin_host.h"
#include "sine_boost/dsp/processing.h"
#include "sine_boost/vst2/sine_boost_effect.h"

namespace {

using sine_boost::next_frame;

constexpr std::array<std::int32_t, 4> BLOCK_SIZES{1, 64, 512, 4096};
constexpr std::int32_t SUMMARY_BLOCK = 512;
constexpr float RATE = 44100.0F;

using enum sine_boost::ParamIndex;

// The settings of every modulated row: the defaults, with the mix turned up.
constexpr float LOW = 0.25F;
constexpr float HIGH = 0.75F;
constexpr float FREQ = 0.1F;
constexpr float MIX = 0.5F;
constexpr float GAIN = 0.0625F;

enum class Mode { PLAIN, FIXED, SWEPT };
enum class Floor { COPY, SINE, TWO_SINES };
enum class Op { REPLACE, ADD };

const char* mode_name(Mode mode) {
  switch (mode) {
    case Mode::PLAIN:
      return "plain";
    case Mode::FIXED:
      return "fixed";
    default:
      return "swept";
  }
}

const char* floor_name(Floor floor) {
  switch (floor) {
    case Floor::COPY:
      return "copy";
    case Floor::SINE:
      return "sine";
    default:
      return "two_sines";
  }
}

// The most each mode may cost at SUMMARY_BLOCK, relative to its floor.
double target_of(Mode mode) {
  switch (mode) {
    case Mode::PLAIN:
      return 20.0;
    case Mode::FIXED:
      return 1.15;
    default:
      return 1.00;
  }
}

Floor floor_of(Mode mode) {
  switch (mode) {
    case Mode::PLAIN:
      return Floor::COPY;
    case Mode::FIXED:
      return Floor::SINE;
    default:
      return Floor::TWO_SINES;
  }
}

// Two input and two output channels of the largest block, the inputs a
// fixed pseudo-random signal within +-0.5 (no denormals, no silence).
struct Buffers {
  static constexpr std::size_t CAPACITY = 4096;

  Buffers() : in_left(CAPACITY), in_right(CAPACITY), out_left(CAPACITY), out_right(CAPACITY) {
    std::uint32_t state = 12345U;
    for (std::size_t i = 0; i < CAPACITY; ++i) {
      state = state * 1664525U + 1013904223U;
      in_left[i] = static_cast<float>(state >> 8U) / 16777216.0F - 0.5F;
      state = state * 1664525U + 1013904223U;
      in_right[i] = static_cast<float>(state >> 8U) / 16777216.0F - 0.5F;
    }
    inputs = {in_left.data(), in_right.data()};
    outputs = {out_left.data(), out_right.data()};
  }

  std::vector<float> in_left;
  std::vector<float> in_right;
  std::vector<float> out_left;
  std::vector<float> out_right;
  std::array<float*, 2> inputs{};
  std::array<float*, 2> outputs{};
};

Buffers& buffers() {
  static Buffers shared;
  return shared;
}

// --- Floors -------------------------------------------------------------

void copy_floor(Buffers& b, std::int32_t frames) {
  const auto bytes = static_cast<std::size_t>(frames) * sizeof(float);
  std::memcpy(b.out_left.data(), b.in_left.data(), bytes);
  std::memcpy(b.out_right.data(), b.in_right.data(), bytes);
  benchmark::ClobberMemory();
}

// The fixed carrier: one sine per frame, its argument formed as the effect
// forms it from the absolute count.
double sine_floor(std::int32_t& n, std::int32_t frames) {
  const double freq = FREQ;
  const double r = RATE;
  double sum = 0.0;
  for (std::int32_t i = 0; i < frames; ++i) {
    sum += std::sin(((freq * static_cast<double>(n)) * sine_boost::FIXED_PHASE_FACTOR) / r);
    n = next_frame(n);
  }
  return sum;
}

// The swept carrier: the slow sine, the carrier frequency rounded to single
// precision from it, and the carrier's sine. The centre and half-range
// depend only on the bounds, so the floor forms them once per block.
double two_sine_floor(std::int32_t& n, std::int32_t frames) {
  const double low = LOW;
  const double high = HIGH;
  const auto half_range = static_cast<double>(static_cast<float>((high - low) * sine_boost::RANGE_SCALE));
  const auto centre = static_cast<double>(static_cast<float>((high + low) * sine_boost::RANGE_SCALE));
  const double freq = FREQ;
  const double r = RATE;
  double sum = 0.0;
  for (std::int32_t i = 0; i < frames; ++i) {
    const auto count = static_cast<double>(n);
    const double slow = std::sin(((freq * count) * sine_boost::SWEEP_PHASE_FACTOR) / r);
    const auto carrier = static_cast<double>(static_cast<float>(centre + half_range * slow));
    sum += std::sin(((carrier * count) * sine_boost::CARRIER_PHASE_FACTOR) / r);
    n = next_frame(n);
  }
  return sum;
}

// One block of a floor; `n` is the floor's own frame count.
void run_floor(Floor floor, Buffers& b, std::int32_t& n, std::int32_t frames) {
  switch (floor) {
    case Floor::COPY:
      copy_floor(b, frames);
      n = static_cast<std::int32_t>(static_cast<std::uint32_t>(n) + static_cast<std::uint32_t>(frames));
      break;
    case Floor::SINE:
      benchmark::DoNotOptimize(sine_floor(n, frames));
      break;
    case Floor::TWO_SINES:
      benchmark::DoNotOptimize(two_sine_floor(n, frames));
      break;
  }
}

using Clock = std::chrono::steady_clock;

double nanoseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// --- The effect ---------------------------------------------------------

std::shared_ptr<host::Library> plugin() {
  static const std::shared_ptr<host::Library> library = host::Library::open(SB_PLUGIN_PATH);
  return library;
}

// A new effect, so that every measurement starts at frame 0 as its floor
// does, set up for `mode`.
host::Effect make_effect(Mode mode, std::int32_t block) {
  host::Effect effect = host::Effect::create(plugin());
  effect.start(RATE, block);
  effect.set_param(SIN_MIN, LOW);
  effect.set_param(SIN_MAX, HIGH);
  effect.set_param(SIN_FREQ, FREQ);
  effect.set_param(BOOST, GAIN);
  effect.set_param(SIN_MODE, mode == Mode::SWEPT ? 1.0F : 0.0F);
  effect.set_param(SIN_MIX, mode == Mode::PLAIN ? 0.0F : MIX);
  return effect;
}

void process(host::Effect& effect, Op op, Buffers& b, std::int32_t frames) {
  if (op == Op::REPLACE) {
    effect.process_replace(b.inputs.data(), b.outputs.data(), frames);
  } else {
    effect.process_add(b.inputs.data(), b.outputs.data(), frames);
  }
}

// Frames per timed batch: long enough that reading the clock costs nothing
// next to it, short enough that the effect and its floor take turns often
// and so see the same machine (clock speed, neighbours' load).
constexpr std::int64_t BATCH_FRAMES = 8192;

// One benchmark iteration is one batch of blocks through the effect,
// followed by the same blocks through the floor over the same frame counts.
// The reported time is the effect's; the floor is timed alongside.
class Measurement {
 public:
  Measurement(Mode mode, std::int32_t block, std::int32_t first_count)
      : floor_(floor_of(mode)),
        block_(block),
        blocks_(std::max<std::int64_t>(1, BATCH_FRAMES / block)),
        floor_count_(first_count) {}

  template <typename Process>
  void run(benchmark::State& state, Process&& process_block) {
    Buffers& b = buffers();
    for (auto _ : state) {
      const auto start = Clock::now();
      for (std::int64_t i = 0; i < blocks_; ++i) {
        process_block(b, block_);
        benchmark::ClobberMemory();
      }
      const double effect = nanoseconds_since(start);
      const auto floor_start = Clock::now();
      for (std::int64_t i = 0; i < blocks_; ++i) {
        run_floor(floor_, b, floor_count_, block_);
      }
      floor_ns_ += nanoseconds_since(floor_start);
      effect_ns_ += effect;
      state.SetIterationTime(effect * 1e-9);
    }
    const auto frames = static_cast<double>(state.iterations() * blocks_ * block_);
    state.counters["ns_per_frame"] = effect_ns_ / frames;
    state.counters["frames_per_s"] = frames / (effect_ns_ * 1e-9);
    state.counters["floor_ns_per_frame"] = floor_ns_ / frames;
    state.counters["ratio"] = effect_ns_ / floor_ns_;
  }

  [[nodiscard]] std::int64_t frames_per_iteration() const { return blocks_ * block_; }

 private:
  Floor floor_;
  std::int32_t block_;
  std::int64_t blocks_;
  std::int32_t floor_count_;
  double effect_ns_ = 0.0;
  double floor_ns_ = 0.0;
};

void effect_row(benchmark::State& state, Op op, Mode mode, std::int32_t block) {
  Buffers& b = buffers();
  // The adding rows start from silence; their sums then grow slowly, never
  // into denormals.
  std::fill(b.out_left.begin(), b.out_left.end(), 0.0F);
  std::fill(b.out_right.begin(), b.out_right.end(), 0.0F);
  host::Effect effect = make_effect(mode, block);
  Measurement(mode, block, 0).run(state, [&](Buffers& buf, std::int32_t frames) { process(effect, op, buf, frames); });
}

// The cost per frame from a given count on. The counter has no setter, so
// it is advanced by processing in plain boost, which evaluates no sine.
void counter_row(benchmark::State& state, Mode mode, std::int32_t first_count) {
  Buffers& b = buffers();
  host::Effect effect = make_effect(Mode::PLAIN, static_cast<std::int32_t>(Buffers::CAPACITY));
  for (std::int64_t done = 0; done < first_count;) {
    const auto frames = static_cast<std::int32_t>(std::min<std::int64_t>(first_count - done, Buffers::CAPACITY));
    effect.process_replace(b.inputs.data(), b.outputs.data(), frames);
    done += frames;
  }
  effect.set_param(SIN_MODE, mode == Mode::SWEPT ? 1.0F : 0.0F);
  effect.set_param(SIN_MIX, MIX);
  Measurement(mode, SUMMARY_BLOCK, first_count).run(state, [&](Buffers& buf, std::int32_t frames) {
    effect.process_replace(buf.inputs.data(), buf.outputs.data(), frames);
  });
}

#ifdef SB_LV2_BINARY
// The LV2 plug-in, loaded as an LV2 host loads it, its ports on the shared
// buffers and its controls at the settings of make_effect, in their units.
class Lv2Effect {
 public:
  Lv2Effect(Mode mode, Buffers& b) : library_(dlopen(SB_LV2_BINARY, RTLD_NOW | RTLD_LOCAL)) {
    if (library_ == nullptr) {
      return;
    }
    auto* entry = reinterpret_cast<LV2_Descriptor_Function>(  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
        dlsym(library_, "lv2_descriptor"));
    descriptor_ = entry != nullptr ? entry(0) : nullptr;
    if (descriptor_ == nullptr) {
      return;
    }
    handle_ = descriptor_->instantiate(descriptor_, RATE, "", nullptr);
    // Every port at its default, then the rows' settings.
    for (std::size_t i = 0; i < controls_.size(); ++i) {
      controls_.at(i) = sine_boost::default_port_value(static_cast<sine_boost::ParamIndex>(i));
    }
    controls_.at(SIN_MIN) = LOW * 20000.0F;
    controls_.at(SIN_MAX) = HIGH * 20000.0F;
    controls_.at(SIN_MODE) = mode == Mode::SWEPT ? 1.0F : 0.0F;
    controls_.at(SIN_FREQ) = FREQ;
    controls_.at(SIN_MIX) = mode == Mode::PLAIN ? 0.0F : MIX * 100.0F;
    controls_.at(BOOST) = GAIN * 16.0F;
    for (std::uint32_t i = 0; i < controls_.size(); ++i) {
      descriptor_->connect_port(handle_, 4 + i, &controls_.at(i));
    }
    descriptor_->connect_port(handle_, 0, b.in_left.data());
    descriptor_->connect_port(handle_, 1, b.in_right.data());
    descriptor_->connect_port(handle_, 2, b.out_left.data());
    descriptor_->connect_port(handle_, 3, b.out_right.data());
    descriptor_->activate(handle_);
  }
  ~Lv2Effect() {
    if (handle_ != nullptr) {
      descriptor_->deactivate(handle_);
      descriptor_->cleanup(handle_);
    }
    if (library_ != nullptr) {
      dlclose(library_);
    }
  }
  Lv2Effect(const Lv2Effect&) = delete;
  Lv2Effect& operator=(const Lv2Effect&) = delete;
  Lv2Effect(Lv2Effect&&) = delete;
  Lv2Effect& operator=(Lv2Effect&&) = delete;

  [[nodiscard]] bool loaded() const { return handle_ != nullptr; }
  void run(std::int32_t frames) { descriptor_->run(handle_, static_cast<std::uint32_t>(frames)); }

 private:
  void* library_;
  const LV2_Descriptor* descriptor_ = nullptr;
  LV2_Handle handle_ = nullptr;
  std::array<float, sine_boost::PARAMS.size()> controls_{};
};

// The LV2 plug-in's run against the VST 2 replacing entry, batch by batch in
// the same row, both from frame 0 over the same buffers.
void lv2_row(benchmark::State& state, Mode mode, std::int32_t block) {
  Buffers& b = buffers();
  host::Effect vst = make_effect(mode, block);
  Lv2Effect lv2(mode, b);
  if (!lv2.loaded()) {
    state.SkipWithError("cannot load the LV2 plug-in");
    return;
  }
  const std::int64_t blocks = std::max<std::int64_t>(1, BATCH_FRAMES / block);
  double lv2_ns = 0.0;
  double vst_ns = 0.0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark's own loop
    const auto start = Clock::now();
    for (std::int64_t i = 0; i < blocks; ++i) {
      lv2.run(block);
      benchmark::ClobberMemory();
    }
    const double lv2_batch = nanoseconds_since(start);
    const auto vst_start = Clock::now();
    for (std::int64_t i = 0; i < blocks; ++i) {
      vst.process_replace(b.inputs.data(), b.outputs.data(), block);
      benchmark::ClobberMemory();
    }
    vst_ns += nanoseconds_since(vst_start);
    lv2_ns += lv2_batch;
    state.SetIterationTime(lv2_batch * 1e-9);
  }
  const auto frames = static_cast<double>(state.iterations() * blocks * block);
  state.counters["ns_per_frame"] = lv2_ns / frames;
  state.counters["floor_ns_per_frame"] = vst_ns / frames;
  state.counters["ratio"] = lv2_ns / vst_ns;
}
#endif

// Prints the console table as usual, keeps the figures of each row (the
// median when repeated) and ends with the rows the targets are about.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!run.error_occurred && (single || median)) {
        rows_[run.run_name.function_name] = run.counters;
      }
    }
  }

  void Finalize() override {
    auto& out = GetOutputStream();
    out << fmt::format("\n{:<28} {:>12} {:>10} {:>16} {:>8}  {}\n", "row", "ns/frame", "floor", "floor ns/frame",
                       "ratio", "target");
    const auto row = [&](const std::string& name, const char* floor, double target_ratio) {
      const auto found = rows_.find(name);
      if (found == rows_.end()) {
        return;
      }
      auto& c = found->second;
      const double ratio = c["ratio"].value;
      std::string target;
      if (target_ratio > 0.0) {
        target = fmt::format("<= {:.2f}: {}", target_ratio, ratio <= target_ratio ? "met" : "missed");
      }
      out << fmt::format("{:<28} {:>12.3f} {:>10} {:>16.3f} {:>8.3f}  {}\n", name, c["ns_per_frame"].value, floor,
                         c["floor_ns_per_frame"].value, ratio, target);
    };
    const auto line = [&](const std::string& name, Mode mode, bool with_target) {
      row(name, floor_name(floor_of(mode)), with_target ? target_of(mode) : 0.0);
    };
    for (const Mode mode : {Mode::PLAIN, Mode::FIXED, Mode::SWEPT}) {
      for (const char* op : {"replace", "add"}) {
        line(fmt::format("{}/{}/{}", op, mode_name(mode), SUMMARY_BLOCK), mode, true);
      }
    }
    for (const Mode mode : {Mode::FIXED, Mode::SWEPT}) {
      for (const char* count : COUNTS) {
        line(fmt::format("counter/{}/n={}", mode_name(mode), count), mode, false);
      }
    }
    // The LV2 rows' floor is the VST 2 replacing entry; the goal, within 5 %.
    for (const Mode mode : {Mode::PLAIN, Mode::FIXED, Mode::SWEPT}) {
      row(fmt::format("lv2/{}/{}", mode_name(mode), SUMMARY_BLOCK), "vst2", LV2_GOAL);
    }
    out.flush();
  }

  static constexpr std::array<const char*, 3> COUNTS{"0", "1e7", "1e9"};
  static constexpr double LV2_GOAL = 1.05;

 private:
  std::map<std::string, benchmark::UserCounters> rows_;
};

void register_all() {
  for (const Op op : {Op::REPLACE, Op::ADD}) {
    for (const Mode mode : {Mode::PLAIN, Mode::FIXED, Mode::SWEPT}) {
      for (const std::int32_t block : BLOCK_SIZES) {
        const char* op_name = op == Op::REPLACE ? "replace" : "add";
        benchmark::RegisterBenchmark(fmt::format("{}/{}/{}", op_name, mode_name(mode), block).c_str(),
                                     [op, mode, block](benchmark::State& state) { effect_row(state, op, mode, block); })
            ->UseManualTime();
      }
    }
  }
  // A fixed number of frames from each starting count, so that the range of
  // counts measured is known: 2^20 frames in 512-frame blocks.
  constexpr std::array<std::int32_t, 3> FIRST_COUNTS{0, 10'000'000, 1'000'000'000};
  constexpr std::int64_t COUNTER_ITERATIONS = (std::int64_t{1} << 20) / BATCH_FRAMES;
  for (const Mode mode : {Mode::FIXED, Mode::SWEPT}) {
    for (std::size_t i = 0; i < FIRST_COUNTS.size(); ++i) {
      const std::int32_t first = FIRST_COUNTS.at(i);
      benchmark::RegisterBenchmark(
          fmt::format("counter/{}/n={}", mode_name(mode), SummaryReporter::COUNTS.at(i)).c_str(),
          [mode, first](benchmark::State& state) { counter_row(state, mode, first); })
          ->UseManualTime()
          ->Iterations(COUNTER_ITERATIONS);
    }
  }
#ifdef SB_LV2_BINARY
  for (const Mode mode : {Mode::PLAIN, Mode::FIXED, Mode::SWEPT}) {
    benchmark::RegisterBenchmark(fmt::format("lv2/{}/{}", mode_name(mode), SUMMARY_BLOCK).c_str(),
                                 [mode](benchmark::State& state) { lv2_row(state, mode, SUMMARY_BLOCK); })
        ->UseManualTime();
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  register_all();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
