// The block engine: when each part of the sound is computed. What a sample
// and a carrier are stands once, in processing.h; this file only schedules
// those functions.
//
// Frames go in runs of frames that read the same mix, mode and boost as the
// run's first frame. For each run:
// 1. read each frame's live values as a frame-by-frame pass would, and form
//    its sine arguments;
// 2. evaluate the sines over those stored arguments, back to back;
// 3. write the samples, the left channel of the run before the right one.
// Where the channels overlap other than in place, every run is one frame
// long, which is the frame-by-frame pass itself.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "sine_boost/dsp/params.h"
#include "sine_boost/dsp/processing.h"

namespace sine_boost {

// Frames in one run at most: enough to keep the sines back to back, few
// enough for the stack.
constexpr std::size_t RUN_FRAMES = 128;

// The engine reads the live values through a value source:
//   float read(std::size_t frame, ParamIndex index)
//     the value in force when frame `frame` of the block reads it; frames
//     are read in order, a frame possibly more than once;
//   void write_back(ParamIndex index, float read, float corrected)
//     a swept frame separated bounds it had read as `read`; a value the
//     host set since then must win over `corrected`.
// Each format has its own (live_source.h for atomics); tests script one.

// The two input and two output channels of a block.
struct Channels {
  const float* in_left;
  const float* in_right;
  float* out_left;
  float* out_right;

  [[nodiscard]] Channels from(std::size_t frame) const {
    return {in_left + frame, in_right + frame, out_left + frame, out_right + frame};
  }
};

// What a run keeps of each frame between the stages.
struct RunFrames {
  // Fixed mode: the carrier's phase; swept mode: the slow sine's phase.
  std::array<double, RUN_FRAMES> phase;
  std::array<SweepRange, RUN_FRAMES> range;  // swept mode only
  std::array<double, RUN_FRAMES> modulator;
};

// What every frame of a run shares.
struct Run {
  std::size_t length;
  Mode mode;
  LiveValues values;  // the mix and boost of every frame
};

namespace engine {

inline std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// A swept frame's range. Crossed or equal bounds are separated first, and
// the corrected values go back to the live ones.
template <typename Source>
SweepRange read_range(Source& source, std::size_t frame) {
  const float read_low = source.read(frame, SIN_MIN);
  const float read_high = source.read(frame, SIN_MAX);
  float low = read_low;
  float high = read_high;
  separate_bounds(low, high);
  if (bits(low) != bits(read_low)) {
    source.write_back(SIN_MIN, read_low, low);
  }
  if (bits(high) != bits(read_high)) {
    source.write_back(SIN_MAX, read_high, high);
  }
  return sweep_range(low, high);
}

// The mix, mode and boost a run's first frame read.
struct Steady {
  std::uint32_t mix;
  std::uint32_t mode;
  std::uint32_t boost;
};

// Whether frame `frame` reads the mix, mode and boost of the run's first.
template <typename Source>
bool is_steady(Source& source, Steady steady, std::size_t frame) {
  return ((bits(source.read(frame, SIN_MIX)) ^ steady.mix) | (bits(source.read(frame, SIN_MODE)) ^ steady.mode) |
          (bits(source.read(frame, BOOST)) ^ steady.boost)) == 0;
}

// Stage 1: reads frames from `first` on, at most `longest`, for as long as
// each reads the mix, mode and boost of the first; stores their arguments.
// Answers how many frames it read.
template <Mode MODE, typename Source>
std::size_t read_frames(Source& source, RunFrames& run, Steady steady, std::size_t first, std::size_t longest,
                        std::int32_t n, double rate) {
  if constexpr (MODE == Mode::PLAIN) {
    // A plain frame stores nothing: the check alone, in a loop of one
    // taken branch a frame (plain boost's cost is mostly this loop).
    std::size_t j = 1;
    while (j < longest && is_steady(source, steady, first + j)) {
      ++j;
    }
    return j;
  } else {
    std::size_t j = 0;
    do {
      const std::size_t frame = first + j;
      if constexpr (MODE == Mode::FIXED) {
        run.phase[j] = fixed_phase(source.read(frame, SIN_FREQ), next_frame(n, j), rate);
      } else {
        run.range[j] = read_range(source, frame);
        run.phase[j] = slow_phase(source.read(frame, SIN_FREQ), next_frame(n, j), rate);
      }
      ++j;
      // The check that keeps runs long: the next frame's mix, mode and boost.
    } while (j < longest && is_steady(source, steady, first + j));
    return j;
  }
}

template <typename Source>
Run read_run(Source& source, RunFrames& run, std::size_t first, std::size_t longest, std::int32_t n, double rate) {
  LiveValues values{};
  values.sin_mix = source.read(first, SIN_MIX);
  values.sin_mode = source.read(first, SIN_MODE);
  values.boost = source.read(first, BOOST);
  const Steady steady{bits(values.sin_mix), bits(values.sin_mode), bits(values.boost)};
  const Mode mode = mode_of(values.sin_mix, values.sin_mode);
  std::size_t length = 0;
  switch (mode) {
    case Mode::PLAIN:
      length = read_frames<Mode::PLAIN>(source, run, steady, first, longest, n, rate);
      break;
    case Mode::FIXED:
      length = read_frames<Mode::FIXED>(source, run, steady, first, longest, n, rate);
      break;
    case Mode::SWEPT:
      length = read_frames<Mode::SWEPT>(source, run, steady, first, longest, n, rate);
      break;
  }
  return {length, mode, values};
}

// Stage 2: the modulators of a run's frames.
inline void evaluate_sines(const Run& r, RunFrames& run, std::int32_t n, double rate) {
  if (r.mode == Mode::FIXED) {
    for (std::size_t j = 0; j < r.length; ++j) {
      run.modulator[j] = std::sin(run.phase[j]);
    }
  } else if (r.mode == Mode::SWEPT) {
    // The slow sines first, then the carriers: no sine waits for the one
    // before it (swept 0.91 of its floor, against 1.09 in one loop).
    for (std::size_t j = 0; j < r.length; ++j) {
      run.modulator[j] = std::sin(run.phase[j]);
    }
    for (std::size_t j = 0; j < r.length; ++j) {
      run.modulator[j] = std::sin(carrier_phase(run.range[j], run.modulator[j], next_frame(n, j), rate));
    }
  }
}

// Iterations of the loop that follows touch distinct samples, or one sample
// only through the same index (in-place buffers): it vectorises without a
// run-time overlap check.
#if defined(__clang__)
#define SB_INDEPENDENT_ITERATIONS _Pragma("clang loop vectorize(assume_safety)")
#elif defined(__GNUC__)
#define SB_INDEPENDENT_ITERATIONS _Pragma("GCC ivdep")
#else
#define SB_INDEPENDENT_ITERATIONS
#endif

// The sample loops also come in a wider-vector form, picked at load time
// where the processor has it (plain boost 1.23 ns a frame, against 1.52
// without). No fused multiply-add is enabled: every product and sum is
// rounded as written.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__)
#define SB_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SB_VECTOR_CLONES
#endif

// The sample loop runs over a multiple of eight frames, then over the rest:
// a trip count known to be a multiple of the vector width lets even GCC's
// cheapest vector cost model (-O2) turn it into a vector loop (plain boost
// at -O2: 1.24 ns a frame, against 3.0 in one loop).
constexpr std::size_t VECTOR_FRAMES = 8;

// Stage 3, one channel of a run.
template <bool ADDING, bool MODULATED>
[[gnu::always_inline]] inline void channel_samples(const Run& r, const RunFrames& run, const float* in, float* out) {
  // A copy: the samples written could otherwise be the run's values.
  const LiveValues values = r.values;
  const auto sample = [&](std::size_t j) {
    const Carrier carrier{MODULATED, MODULATED ? run.modulator[j] : 0.0};
    out[j] = ADDING ? added_sample(carrier, values, in[j], out[j]) : replaced_sample(carrier, values, in[j]);
  };
  const std::size_t whole = r.length & ~(VECTOR_FRAMES - 1);
  SB_INDEPENDENT_ITERATIONS
  for (std::size_t j = 0; j < whole; ++j) {
    sample(j);
  }
  for (std::size_t j = whole; j < r.length; ++j) {
    sample(j);
  }
}

// Runs too short for a vector go without the clones' dispatch (blocks of
// one frame: plain boost 14 ns a frame, against 19 through the clones).
template <bool ADDING, bool MODULATED>
SB_VECTOR_CLONES void vector_samples(const Run& r, const RunFrames& run, const float* in, float* out) {
  channel_samples<ADDING, MODULATED>(r, run, in, out);
}

template <bool ADDING, bool MODULATED>
void write_channel(const Run& r, const RunFrames& run, const float* in, float* out) {
  if (r.length < VECTOR_FRAMES) {
    channel_samples<ADDING, MODULATED>(r, run, in, out);
  } else {
    vector_samples<ADDING, MODULATED>(r, run, in, out);
  }
}

// The left channel is finished before the right one is read: a host may
// pass the left output as the right input.
template <bool ADDING>
void write_samples(const Run& r, const RunFrames& run, const Channels& ch) {
  if (r.mode == Mode::PLAIN) {
    write_channel<ADDING, false>(r, run, ch.in_left, ch.out_left);
    write_channel<ADDING, false>(r, run, ch.in_right, ch.out_right);
  } else {
    write_channel<ADDING, true>(r, run, ch.in_left, ch.out_left);
    write_channel<ADDING, true>(r, run, ch.in_right, ch.out_right);
  }
}

// Two buffers that are the same or share no sample.
inline bool same_or_apart(const float* a, const float* b, std::size_t count) {
  const std::less<> before;
  return a == b || !before(a, b + count) || !before(b, a + count);
}

// A run may finish its left channel before its right one only when no
// channel overlaps another except by being the very same buffer: then each
// sample still sees exactly what a frame-by-frame pass would show it.
inline bool runs_allowed(const Channels& ch, std::size_t count) {
  return same_or_apart(ch.out_left, ch.in_left, count) && same_or_apart(ch.out_left, ch.in_right, count) &&
         same_or_apart(ch.out_right, ch.in_left, count) && same_or_apart(ch.out_right, ch.in_right, count) &&
         same_or_apart(ch.out_left, ch.out_right, count);
}

}  // namespace engine

// Processes `count` frames from frame `counter` on and advances the
// counter. Every phase is formed at `carrier_rate` frames per second.
template <bool ADDING, typename Source>
void process_block(Source& source, const Channels& channels, std::size_t count, std::int32_t& counter,
                   double carrier_rate) {
  const std::size_t longest = engine::runs_allowed(channels, count) ? RUN_FRAMES : 1;
  // Every element a stage reads was written by the stage before.
  RunFrames run;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  for (std::size_t start = 0; start < count;) {
    const Run r = engine::read_run(source, run, start, std::min(longest, count - start), counter, carrier_rate);
    engine::evaluate_sines(r, run, counter, carrier_rate);
    engine::write_samples<ADDING>(r, run, channels.from(start));
    counter = next_frame(counter, r.length);
    start += r.length;
  }
}

}  // namespace sine_boost
