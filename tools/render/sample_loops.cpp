#include "tools/render/sample_loops.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace sbhost {

namespace {

// The file's buffers and the plug-in's never overlap: the loops below
// vectorise without a run-time overlap check.
#if defined(__clang__)
#define SB_INDEPENDENT_ITERATIONS _Pragma("clang loop vectorize(assume_safety)")
#elif defined(__GNUC__)
#define SB_INDEPENDENT_ITERATIONS _Pragma("GCC ivdep")
#else
#define SB_INDEPENDENT_ITERATIONS
#endif

// Loops over a multiple of eight frames, then over the rest: a trip count
// known to be a multiple of the vector width lets GCC's cheapest vector cost
// model (-O2) vectorise them.
constexpr std::size_t VECTOR_FRAMES = 8;

constexpr std::uint32_t EXPONENT = 0x7F800000U;    // all set: NaN or infinite
constexpr std::uint32_t MAGNITUDE = 0x7FFFFFFFU;   // all but the sign
constexpr std::uint32_t FULL_SCALE = 0x3F800000U;  // 1.0F
// Counts per span stay far below 2^32 in 32-bit counters, which vectorise
// better than wider ones.
constexpr std::size_t SPAN_FRAMES = std::size_t{1} << 20;

// One output sample's bits as written, and what it adds to the counts.
template <bool CLIPS>
[[gnu::always_inline]] inline std::uint32_t written(float sample, std::uint32_t& non_finite, std::uint32_t& clipped) {
  auto bits = std::bit_cast<std::uint32_t>(sample);
  const std::uint32_t bad = (bits & EXPONENT) == EXPONENT ? 1U : 0U;
  non_finite += bad;
  if constexpr (CLIPS) {
    // An integer has no NaN: libsndfile would make one a full-scale click,
    // or fail the FLAC encoder. Silence instead, counted.
    bits = bad != 0U ? 0U : bits;
    clipped += (bits & MAGNITUDE) > FULL_SCALE ? 1U : 0U;
  }
  return bits;
}

template <bool CLIPS>
SampleCounts interleave_stereo(const float* left, const float* right, std::size_t frames, float* interleaved) {
  SampleCounts counts;
  for (std::size_t start = 0; start < frames; start += SPAN_FRAMES) {
    const std::size_t span = std::min(SPAN_FRAMES, frames - start);
    const float* l = left + start;
    const float* r = right + start;
    float* out = interleaved + 2 * start;
    std::uint32_t non_finite = 0;
    std::uint32_t clipped = 0;
    const auto frame = [&](std::size_t i) {
      out[2 * i] = std::bit_cast<float>(written<CLIPS>(l[i], non_finite, clipped));
      out[2 * i + 1] = std::bit_cast<float>(written<CLIPS>(r[i], non_finite, clipped));
    };
    const std::size_t whole = span & ~(VECTOR_FRAMES - 1);
    SB_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < whole; ++i) {
      frame(i);
    }
    for (std::size_t i = whole; i < span; ++i) {
      frame(i);
    }
    counts.non_finite += non_finite;
    counts.clipped += clipped;
  }
  return counts;
}

// Any number of channels, one sample after another.
SampleCounts interleave_any(const float* const* outputs, std::size_t channels, std::size_t first, std::size_t frames,
                            bool clips, float* interleaved) {
  SampleCounts counts;
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < channels; ++c) {
      float sample = outputs[c][first + i];
      if (!std::isfinite(sample)) {
        ++counts.non_finite;
        sample = clips ? 0.0F : sample;
      }
      counts.clipped += clips && std::fabs(sample) > 1.0F ? 1 : 0;
      interleaved[i * channels + c] = sample;
    }
  }
  return counts;
}

void deinterleave_stereo(const float* interleaved, float* left, float* right, std::size_t frames) {
  const auto frame = [&](std::size_t i) {
    left[i] = interleaved[2 * i];
    right[i] = interleaved[2 * i + 1];
  };
  const std::size_t whole = frames & ~(VECTOR_FRAMES - 1);
  SB_INDEPENDENT_ITERATIONS
  for (std::size_t i = 0; i < whole; ++i) {
    frame(i);
  }
  for (std::size_t i = whole; i < frames; ++i) {
    frame(i);
  }
}

void deinterleave_any(const float* interleaved, std::size_t file_channels, const std::vector<int>& source,
                      float* const* inputs, std::size_t frames) {
  for (std::size_t input = 0; input < source.size(); ++input) {
    float* buffer = inputs[input];
    if (source[input] < 0) {
      std::fill(buffer, buffer + frames, 0.0F);
      continue;
    }
    const auto channel = static_cast<std::size_t>(source[input]);
    for (std::size_t i = 0; i < frames; ++i) {
      buffer[i] = interleaved[i * file_channels + channel];
    }
  }
}

}  // namespace

void deinterleave(const float* interleaved, std::size_t file_channels, const std::vector<int>& source,
                  float* const* inputs, std::size_t frames) {
  if (file_channels == 2 && source.size() == 2 && source[0] == 0 && source[1] == 1) {
    deinterleave_stereo(interleaved, inputs[0], inputs[1], frames);
  } else if (file_channels == 1 && std::all_of(source.begin(), source.end(), [](int s) { return s == 0; })) {
    // A mono file feeds every input.
    for (std::size_t input = 0; input < source.size(); ++input) {
      std::copy(interleaved, interleaved + frames, inputs[input]);
    }
  } else {
    deinterleave_any(interleaved, file_channels, source, inputs, frames);
  }
}

SampleCounts interleave(const float* const* outputs, std::size_t channels, std::size_t first, std::size_t frames,
                        bool clips, float* interleaved) {
  if (channels != 2) {
    return interleave_any(outputs, channels, first, frames, clips, interleaved);
  }
  const float* left = outputs[0] + first;
  const float* right = outputs[1] + first;
  return clips ? interleave_stereo<true>(left, right, frames, interleaved)
               : interleave_stereo<false>(left, right, frames, interleaved);
}

}  // namespace sbhost
