#include "sine_boost/sine_boost_effect.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <optional>

#include "frame/entry.h"
#include "sine_boost/processing.h"

namespace sine_boost {

EffectProgram::EffectProgram() : values(), name() {
  for (std::size_t i = 0; i < PARAMS.size(); ++i) {
    values.at(i) = PARAMS.at(i).default_value;
  }
  std::strncpy(name.data(), DEFAULT_PROGRAM_NAME, name.size() - 1);
}

ProgramBank make_program_bank(std::int32_t count) noexcept {
  return ProgramBank(new (std::nothrow) EffectProgram[static_cast<std::size_t>(count)]);
}

SineBoostEffect::SineBoostEffect(frame::HostCallback host, ProgramBankFactory make_bank)
    : EffectBase(host, PROGRAM_COUNT, PARAM_COUNT), rate_at_start(sample_rate()) {
  set_input_count(2);
  set_output_count(2);
  set_unique_id(UNIQUE_ID);
  set_mono_ok(true);
  set_replacing_ok(true);
  programs = make_bank(program_count);
  // Without a bank the effect still comes up, on the live defaults alone.
  // This class's own versions run here, as intended.
  if (programs) {
    select_program(0);  // NOLINT(clang-analyzer-optin.cplusplus.VirtualCall)
  }
  on_suspend();  // NOLINT(clang-analyzer-optin.cplusplus.VirtualCall)
}

SineBoostEffect::~SineBoostEffect() = default;

std::atomic<float>& SineBoostEffect::live(std::int32_t index) {
  switch (index) {
    case SIN_MIN:
      return live_params.sin_min;
    case SIN_MAX:
      return live_params.sin_max;
    case SIN_MODE:
      return live_params.sin_mode;
    case SIN_FREQ:
      return live_params.sin_freq;
    case SIN_MIX:
      return live_params.sin_mix;
    default:
      return live_params.boost;
  }
}

namespace {
bool is_param(std::int32_t index) { return index >= 0 && index < PARAM_COUNT; }
}  // namespace

void SineBoostEffect::set_param(std::int32_t index, float value) {
  if (!is_param(index)) {
    return;
  }
  if (programs) {
    programs[static_cast<std::size_t>(current_program_)].values.at(static_cast<std::size_t>(index)) = value;
  }
  live(index).store(value, std::memory_order_relaxed);
}

float SineBoostEffect::get_param(std::int32_t index) {
  return is_param(index) ? live(index).load(std::memory_order_relaxed) : 0.0F;
}

void SineBoostEffect::select_program(std::int32_t index) {
  if (!programs) {
    return;
  }
  current_program_ = index;
  const EffectProgram& chosen = programs[static_cast<std::size_t>(index)];
  for (std::int32_t i = 0; i < PARAM_COUNT; ++i) {
    set_param(i, chosen.values.at(static_cast<std::size_t>(i)));  // NOLINT(clang-analyzer-optin.cplusplus.VirtualCall)
  }
}

void SineBoostEffect::rename_program(char* name) {
  if (!programs) {
    return;
  }
  // A longer name is cut to what the field holds.
  auto& field = programs[static_cast<std::size_t>(current_program_)].name;
  const std::size_t length = strnlen(name, field.size() - 1);
  std::memcpy(field.data(), name, length);
  field.at(length) = '\0';
}

void SineBoostEffect::program_name(char* text) {
  if (!programs) {
    text[0] = '\0';
    return;
  }
  const auto& name = programs[static_cast<std::size_t>(current_program_)].name;
  if (std::strcmp(name.data(), DEFAULT_PROGRAM_NAME) == 0) {
    if (std::snprintf(text, frame::TEXT_CAPACITY, "%s %d", name.data(), current_program_ + 1) < 0) {
      text[0] = '\0';
    }
  } else {
    std::memcpy(text, name.data(), std::strlen(name.data()) + 1);
  }
}

const EffectProgram* SineBoostEffect::program(std::int32_t index) const {
  if (!programs || index < 0 || index >= program_count) {
    return nullptr;
  }
  return &programs[static_cast<std::size_t>(index)];
}

void SineBoostEffect::param_unit(std::int32_t index, char* text) {
  if (is_param(index)) {
    const char* unit = PARAMS.at(static_cast<std::size_t>(index)).unit;
    std::memcpy(text, unit, std::strlen(unit) + 1);
  }
}

void SineBoostEffect::param_title(std::int32_t index, char* text) {
  if (is_param(index)) {
    const char* title = PARAMS.at(static_cast<std::size_t>(index)).title;
    std::memcpy(text, title, std::strlen(title) + 1);
  }
}

void SineBoostEffect::on_suspend() {}

void SineBoostEffect::process_replace(float** inputs, float** outputs, std::int32_t frames) {
  process_block<false>(inputs, outputs, frames);
}

void SineBoostEffect::process_add(float** inputs, float** outputs, std::int32_t frames) {
  process_block<true>(inputs, outputs, frames);
}

namespace {
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

void write_back(std::atomic<float>& bound, float read, float corrected) {
  if (bits(read) != bits(corrected)) {
    // Lock-free like the loads; fails harmlessly when set_param came first.
    bound.compare_exchange_strong(read, corrected, std::memory_order_relaxed);
  }
}

// What the frames of a run need for their samples once their sines are
// known: each frame's modulator (0 when it plays plain boost) and, when the
// values changed within the run, the mix and boost that frame read.
struct RunFrames {
  std::array<double, RUN_FRAMES> modulator;
  std::array<float, RUN_FRAMES> mix;
  std::array<float, RUN_FRAMES> boost;
};

// The mix and boost of a run whose frames all read the same ones.
struct SteadyRun {
  bool modulated;
  float mix;
  float boost;
};

// The last bounds a swept frame used, as corrected, and their range: bounds
// seldom change, so most frames reuse it. It starts from the default
// bounds, which are in order and so need no correction.
struct RangeMemo {
  float low = PARAMS[SIN_MIN].default_value;
  float high = PARAMS[SIN_MAX].default_value;
  SweepRange range = sweep_range(low, high);
};

// The range of a swept frame, after the bounds are read and, when crossed
// or equal, separated. Bounds that equal the last corrected ones need no
// correction: correcting them again changes nothing and writes nothing back.
SweepRange read_range(LiveParams& live, RangeMemo& memo) {
  float low = live.sin_min.load(std::memory_order_relaxed);
  float high = live.sin_max.load(std::memory_order_relaxed);
  if (bits(low) != bits(memo.low) || bits(high) != bits(memo.high)) {
    // Bounds in order are left as they are.
    if (!(low < high)) {
      const float read_low = low;
      const float read_high = high;
      separate_bounds(low, high);
      write_back(live.sin_min, read_low, low);
      write_back(live.sin_max, read_high, high);
    }
    memo = {low, high, sweep_range(low, high)};
  }
  return memo.range;
}

// The sines of one frame in each modulated mode, in two steps: `prepare`
// reads what the frame needs and works out what does not wait for anything
// else; `finish` gives the frame's modulator.
struct FixedSines {
  struct Pending {
    double phase;
  };
  static Pending prepare(LiveParams& live, std::int32_t n, double rate, RangeMemo& /*memo*/) {
    return {fixed_phase(live.sin_freq.load(std::memory_order_relaxed), n, rate)};
  }
  static double finish(const Pending& pending, std::int32_t /*n*/, double /*rate*/) { return std::sin(pending.phase); }
};

struct SweptSines {
  struct Pending {
    SweepRange range;
    double slow;
  };
  static Pending prepare(LiveParams& live, std::int32_t n, double rate, RangeMemo& memo) {
    const SweepRange range = read_range(live, memo);
    return {range, std::sin(slow_phase(live.sin_freq.load(std::memory_order_relaxed), n, rate))};
  }
  static double finish(const Pending& pending, std::int32_t n, double rate) {
    return std::sin(carrier_phase(pending.range, pending.slow, n, rate));
  }
};

template <typename Sines>
double frame_modulator(LiveParams& live, std::int32_t n, double rate, RangeMemo& memo) {
  return Sines::finish(Sines::prepare(live, n, rate, memo), n, rate);
}

// The bit patterns of the mix, mode and boost a run's first frame read.
struct SteadyBits {
  std::uint32_t mix;
  std::uint32_t mode;
  std::uint32_t boost;
};

// Reads a frame's mix, mode and boost; true while all three are as `first`.
[[gnu::always_inline]] inline bool unchanged(const LiveParams& live, const SteadyBits& first) {
  return ((bits(live.sin_mix.load(std::memory_order_relaxed)) ^ first.mix) |
          (bits(live.sin_mode.load(std::memory_order_relaxed)) ^ first.mode) |
          (bits(live.boost.load(std::memory_order_relaxed)) ^ first.boost)) == 0;
}

// How many frames of a plain run read the mix, mode and boost of `first`,
// which its first frame read: there are no sines to evaluate.
std::size_t steady_plain_frames(const LiveParams& live, const SteadyBits& first, std::size_t length) {
  for (std::size_t j = 1; j < length; ++j) {
    if (!unchanged(live, first)) {
      return j;
    }
  }
  return length;
}

// Hides where `pointer` points from the optimiser for one loop iteration.
// Without it GCC keeps the address of every member the sine loop reads in a
// register of its own, and the sine calls then push those onto the stack on
// every frame; with it the members are reached through the one pointer.
#if defined(__GNUC__)
#define SB_OPAQUE(pointer) __asm__("" : "+r"(pointer))
#else
#define SB_OPAQUE(pointer) static_cast<void>(pointer)
#endif

// The sines of frames from `n` on, for as long as every frame reads the mix,
// mode and boost of `first`, which frame `n` read; answers how many frames
// did. Each frame's values are read and its phase formed before the sine of
// the frame before it is taken. The standard sine gets little under way
// before the arithmetic ahead of it is done, so a phase formed just before
// its own sine adds its whole latency to the frame: about a tenth of a fixed
// frame.
template <typename Sines>
[[gnu::noinline]] std::size_t steady_sines(LiveParams& params, const SteadyBits& first, RunFrames& run,
                                           std::size_t length, std::int32_t n, double rate, RangeMemo& memo) {
  LiveParams* live = &params;
  auto pending = Sines::prepare(*live, n, rate, memo);
  for (std::size_t j = 0; j < length; ++j) {
    SB_OPAQUE(live);
    const auto current = pending;
    const std::int32_t count = next_frame(n, j);
    const bool more = j + 1 < length && unchanged(*live, first);
    if (more) {
      pending = Sines::prepare(*live, next_frame(count), rate, memo);
    }
    run.modulator[j] = Sines::finish(current, count, rate);
    if (!more) {
      return j + 1;
    }
  }
  return length;
}

// Frames `from` up to `length` of a run in which the values changed, each
// with the mix and boost it read.
void changing_sines(LiveParams& live, RunFrames& run, std::size_t from, std::size_t length, std::int32_t n, double rate,
                    RangeMemo& memo) {
  for (std::size_t j = from; j < length; ++j) {
    const std::int32_t count = next_frame(n, j);
    const float mix = live.sin_mix.load(std::memory_order_relaxed);
    const float mode = live.sin_mode.load(std::memory_order_relaxed);
    run.mix[j] = mix;
    run.boost[j] = live.boost.load(std::memory_order_relaxed);
    if (is_plain(mix)) {
      run.modulator[j] = 0.0;
    } else if (is_swept(mode)) {
      run.modulator[j] = frame_modulator<SweptSines>(live, count, rate, memo);
    } else {
      run.modulator[j] = frame_modulator<FixedSines>(live, count, rate, memo);
    }
  }
}

// Reads the live values of `length` frames from `n` on, frame by frame, and
// evaluates their sines. Answers the run's mix and boost when every frame
// read the same mix, mode and boost as the first (hosts seldom change a
// value within a block); otherwise nothing, and each frame's are in `run`.
std::optional<SteadyRun> modulate_run(LiveParams& live, double rate, RunFrames& run, std::size_t length,
                                      std::int32_t n) {
  const float mix = live.sin_mix.load(std::memory_order_relaxed);
  const float mode = live.sin_mode.load(std::memory_order_relaxed);
  const float gain = live.boost.load(std::memory_order_relaxed);
  const SteadyBits first{bits(mix), bits(mode), bits(gain)};
  const SteadyRun steady{!is_plain(mix), mix, gain};
  RangeMemo memo;
  std::size_t done = 0;
  if (!steady.modulated) {
    done = steady_plain_frames(live, first, length);
  } else if (is_swept(mode)) {
    done = steady_sines<SweptSines>(live, first, run, length, n, rate, memo);
  } else {
    done = steady_sines<FixedSines>(live, first, run, length, n, rate, memo);
  }
  if (done == length) {
    return steady;
  }
  std::fill_n(run.mix.begin(), done, mix);
  std::fill_n(run.boost.begin(), done, gain);
  if (!steady.modulated) {
    std::fill_n(run.modulator.begin(), done, 0.0);
  }
  changing_sines(live, run, done, length, n, rate, memo);
  return std::nullopt;
}

// Blocks shorter than this go frame by frame.
constexpr std::size_t SHORT_BLOCK = 16;

// A run may finish its left channel before its right one only when no
// channel overlaps another except by being the very same buffer: then each
// sample still sees exactly what a frame-by-frame pass would show it.
bool same_or_apart(const float* a, const float* b, std::size_t count) {
  const std::less<> before;
  return a == b || !before(a, b + count) || !before(b, a + count);
}

bool runs_allowed(const float* in_left, const float* in_right, const float* out_left, const float* out_right,
                  std::size_t count) {
  return same_or_apart(out_left, in_left, count) && same_or_apart(out_left, in_right, count) &&
         same_or_apart(out_right, in_left, count) && same_or_apart(out_right, in_right, count) &&
         same_or_apart(out_left, out_right, count);
}

// Iterations of the loop that follows touch distinct samples, or one sample
// only through the same index (in-place buffers).
#if defined(__clang__)
#define SB_INDEPENDENT_ITERATIONS _Pragma("clang loop vectorize(assume_safety)")
#elif defined(__GNUC__)
#define SB_INDEPENDENT_ITERATIONS _Pragma("GCC ivdep")
#else
#define SB_INDEPENDENT_ITERATIONS
#endif

// The sample loops also come in a wider-vector form, picked at load time
// where the processor has it. No fused multiply-add is enabled: every
// product and sum is rounded as written.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__)
#define SB_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SB_VECTOR_CLONES
#endif

// The sample loops run over a multiple of eight frames, then over the rest:
// a trip count known to be a multiple of the vector width lets even GCC's
// cheapest vector cost model (-O2) turn them into vector loops.
constexpr std::size_t VECTOR_FRAMES = 8;

template <typename Sample>
[[gnu::always_inline]] inline void each_frame(std::size_t length, Sample sample) {
  const std::size_t whole = length & ~(VECTOR_FRAMES - 1);
  SB_INDEPENDENT_ITERATIONS
  for (std::size_t j = 0; j < whole; ++j) {
    sample(j);
  }
  for (std::size_t j = whole; j < length; ++j) {
    sample(j);
  }
}

// One channel of a steady run.
template <bool ADDING, bool MODULATED>
SB_VECTOR_CLONES void channel_run(const RunFrames& run, SteadyRun steady, std::size_t length, const float* in,
                                  float* out) {
  each_frame(length, [&](std::size_t j) {
    double value = boosted(in[j], steady.boost);
    if constexpr (MODULATED) {
      value = modulated(Carrier{true, run.modulator[j]}, in[j], steady.mix) + value;
    }
    if constexpr (ADDING) {
      value += static_cast<double>(out[j]);
    }
    out[j] = static_cast<float>(value);
  });
}

// Both channels of a steady run in one loop, for channels that share no
// buffer but their own (in place), so that neither sees the other's samples.
// The dry scale is the boost times the dry factor: a float times a float is
// exact in double precision, and so is a scaling by 16, so x * (boost * 16)
// is the same number as (x * boost) * 16.
template <bool ADDING, bool MODULATED>
SB_VECTOR_CLONES void stereo_run(const RunFrames& run, SteadyRun steady, std::size_t length, const float* in_left,
                                 const float* in_right, float* out_left, float* out_right) {
  const double dry_scale = static_cast<double>(steady.boost) * static_cast<double>(BOOST_SCALE);
  each_frame(length, [&](std::size_t j) {
    double left_value = static_cast<double>(in_left[j]) * dry_scale;
    double right_value = static_cast<double>(in_right[j]) * dry_scale;
    if constexpr (MODULATED) {
      const Carrier carrier{true, run.modulator[j]};
      left_value = modulated(carrier, in_left[j], steady.mix) + left_value;
      right_value = modulated(carrier, in_right[j], steady.mix) + right_value;
    }
    if constexpr (ADDING) {
      left_value += static_cast<double>(out_left[j]);
      right_value += static_cast<double>(out_right[j]);
    }
    out_left[j] = static_cast<float>(left_value);
    out_right[j] = static_cast<float>(right_value);
  });
}

// One channel of a run in which the values changed: each frame's own mix
// tells again whether it was modulated.
template <bool ADDING>
void changing_channel_run(const RunFrames& run, std::size_t length, const float* in, float* out) {
  for (std::size_t j = 0; j < length; ++j) {
    const Carrier carrier{!is_plain(run.mix[j]), run.modulator[j]};
    const LiveValues values{0.0F, 0.0F, 0.0F, 0.0F, run.mix[j], run.boost[j]};
    out[j] = ADDING ? added_sample(carrier, values, in[j], out[j]) : replaced_sample(carrier, values, in[j]);
  }
}

template <bool ADDING>
void steady_channel_run(const RunFrames& run, SteadyRun steady, std::size_t length, const float* in, float* out) {
  if (steady.modulated) {
    channel_run<ADDING, true>(run, steady, length, in, out);
  } else {
    channel_run<ADDING, false>(run, steady, length, in, out);
  }
}
}  // namespace

// Each frame reads the live values as they stand, so a change from another
// thread takes effect at the next frame; no copy is taken per block.
// Frames go in runs: first every frame's values and sines, frame by frame,
// then the run's samples, both channels side by side where they share no
// buffer, else the left channel before the right. The samples come out as
// from a frame-by-frame pass, which is kept for hosts whose channels
// overlap in other ways.
template <bool ADDING>
void SineBoostEffect::process_block(float** inputs, float** outputs, std::int32_t frames) {
  if (frames <= 0) {
    return;
  }
  const float* in_left = inputs[0];
  const float* in_right = inputs[1];
  float* out_left = outputs[0];
  float* out_right = outputs[1];
  const auto count = static_cast<std::size_t>(frames);
  // Runs pay off from a few frames on; below that the frame-by-frame pass
  // costs less than setting a run up.
  if (count < SHORT_BLOCK || !runs_allowed(in_left, in_right, out_left, out_right, count)) {
    process_frames<ADDING>(in_left, in_right, out_left, out_right, count);
    return;
  }
  // Channels that share no buffer but their own go side by side.
  const bool apart = out_left != in_right && out_right != in_left && out_left != out_right;
  const auto rate = static_cast<double>(rate_at_start);
  // Every sample of it is written before it is read.
  RunFrames run;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  for (std::size_t start = 0; start < count; start += RUN_FRAMES) {
    const std::size_t length = std::min(RUN_FRAMES, count - start);
    const std::optional<SteadyRun> steady = modulate_run(live_params, rate, run, length, frame_counter);
    frame_counter = next_frame(frame_counter, length);
    const float* left_in = in_left + start;
    const float* right_in = in_right + start;
    float* left_out = out_left + start;
    float* right_out = out_right + start;
    if (!steady) {
      // Left is finished before right is read: a host may pass the left
      // output as the right input.
      changing_channel_run<ADDING>(run, length, left_in, left_out);
      changing_channel_run<ADDING>(run, length, right_in, right_out);
    } else if (!apart) {
      steady_channel_run<ADDING>(run, *steady, length, left_in, left_out);
      steady_channel_run<ADDING>(run, *steady, length, right_in, right_out);
    } else if (steady->modulated) {
      stereo_run<ADDING, true>(run, *steady, length, left_in, right_in, left_out, right_out);
    } else {
      stereo_run<ADDING, false>(run, *steady, length, left_in, right_in, left_out, right_out);
    }
  }
}

LiveValues SineBoostEffect::live_values() const {
  const LiveParams& live = live_params;
  return {live.sin_min.load(std::memory_order_relaxed),  live.sin_max.load(std::memory_order_relaxed),
          live.sin_mode.load(std::memory_order_relaxed), live.sin_freq.load(std::memory_order_relaxed),
          live.sin_mix.load(std::memory_order_relaxed),  live.boost.load(std::memory_order_relaxed)};
}

// The frame-by-frame pass.
template <bool ADDING>
void SineBoostEffect::process_frames(const float* in_left, const float* in_right, float* out_left, float* out_right,
                                     std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    LiveValues values = live_values();
    const float low = values.sin_min;
    const float high = values.sin_max;
    const Carrier carrier = frame_carrier(values, frame_counter, rate_at_start);
    // Write back only a bound that was corrected, and only while it still
    // holds what this frame read: a value the host set meanwhile wins, and
    // the next swept frame corrects it if it needs to.
    write_back(live_params.sin_min, low, values.sin_min);
    write_back(live_params.sin_max, high, values.sin_max);
    // Left is finished before right is read: a host may pass the left
    // output as the right input.
    if constexpr (ADDING) {
      out_left[i] = added_sample(carrier, values, in_left[i], out_left[i]);
      out_right[i] = added_sample(carrier, values, in_right[i], out_right[i]);
    } else {
      out_left[i] = replaced_sample(carrier, values, in_left[i]);
      out_right[i] = replaced_sample(carrier, values, in_right[i]);
    }
    frame_counter = next_frame(frame_counter);
  }
}

}  // namespace sine_boost

namespace frame {
EffectBase* create_effect(HostCallback host) noexcept { return new (std::nothrow) sine_boost::SineBoostEffect(host); }
}  // namespace frame
