#include "tools/diff/diff.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/core.h>

#include "tools/common/audio_file.h"
#include "tools/common/console.h"
#include "tools/common/failure.h"

namespace sbhost {

namespace {

constexpr std::int64_t COMPARE_CHUNK_FRAMES = 65536;

// Samples are compared as read in double precision, which holds every
// sample of 32-bit float and integer files exactly; equal means equal
// bits, so -0 and 0 differ and a NaN equals the same NaN.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

std::string level_db(double difference) {
  if (difference == 0.0) {
    return "-inf dBFS";
  }
  if (!std::isfinite(difference)) {
    return "not finite";
  }
  return fmt::format("{:.1f} dBFS", 20.0 * std::log10(difference));
}

struct FirstDifference {
  std::int64_t frame;
  int channel;
  double a;
  double b;
};

// Reads until `frames` frames or the end of the file, so that both files
// stay aligned chunk by chunk.
std::int64_t read_full(InputFile& file, std::vector<double>& chunk, std::int64_t frames) {
  const auto channels = static_cast<std::size_t>(file.channels());
  std::int64_t total = 0;
  while (total < frames) {
    const std::int64_t got = file.read(chunk.data() + static_cast<std::size_t>(total) * channels, frames - total);
    if (got <= 0) {
      break;
    }
    total += got;
  }
  return total;
}

struct Comparison {
  std::int64_t frames_a = 0;
  std::int64_t frames_b = 0;
  std::int64_t differing = 0;
  double largest = 0.0;
  std::optional<FirstDifference> first;
};

// Both files read chunk by chunk, side by side; they have as many channels.
Comparison compare(InputFile& a, InputFile& b) {
  const auto channels = static_cast<std::size_t>(a.channels());
  std::vector<double> chunk_a(static_cast<std::size_t>(COMPARE_CHUNK_FRAMES) * channels);
  std::vector<double> chunk_b(chunk_a.size());
  Comparison c;
  for (;;) {
    const std::int64_t got_a = read_full(a, chunk_a, COMPARE_CHUNK_FRAMES);
    const std::int64_t got_b = read_full(b, chunk_b, COMPARE_CHUNK_FRAMES);
    if (got_a == 0 && got_b == 0) {
      break;
    }
    // Past the end of the shorter file only the length of the longer counts.
    const std::int64_t position = std::min(c.frames_a, c.frames_b);
    const auto common = static_cast<std::size_t>(std::min(got_a, got_b));
    for (std::size_t i = 0; i < common * channels; ++i) {
      if (same_bits(chunk_a[i], chunk_b[i])) {
        continue;
      }
      ++c.differing;
      const double difference = std::fabs(chunk_a[i] - chunk_b[i]);
      // A NaN on one side makes the largest difference unbounded.
      c.largest = std::isnan(difference) ? std::numeric_limits<double>::infinity() : std::max(c.largest, difference);
      if (!c.first) {
        c.first = FirstDifference{position + static_cast<std::int64_t>(i / channels), static_cast<int>(i % channels),
                                  chunk_a[i], chunk_b[i]};
      }
    }
    c.frames_a += got_a;
    c.frames_b += got_b;
  }
  return c;
}

}  // namespace

int run_diff(const std::string& first, const std::string& second) {
  InputFile a(first);
  InputFile b(second);
  if (a.channels() != b.channels()) {
    print_out("differ: {} has {} channels, {} has {}\n", first, a.channels(), second, b.channels());
    return STATUS_DIFFERENT;
  }
  const auto channels = static_cast<std::size_t>(a.channels());
  const Comparison c = compare(a, b);
  const std::int64_t compared = std::min(c.frames_a, c.frames_b) * static_cast<std::int64_t>(channels);
  const bool same_rate = a.sample_rate() == b.sample_rate();
  if (c.differing == 0 && c.frames_a == c.frames_b && same_rate) {
    print_out("identical: {} frames, {} channel{}, {} Hz\n", c.frames_a, channels, channels == 1 ? "" : "s",
              a.sample_rate());
    return STATUS_OK;
  }
  if (c.differing > 0) {
    print_out("differ: {} of {} samples differ\n", c.differing, compared);
  } else {
    const bool same_length = c.frames_a == c.frames_b;
    print_out("differ: the {} samples they share match; the {} differ{}\n", compared,
              same_length ? "rate"
              : same_rate ? "length"
                          : "length and the rate",
              same_length || same_rate ? "s" : "");
  }
  if (c.first) {
    print_out("first:  frame {}, channel {}: {:.9g} in {}, {:.9g} in {}\n", c.first->frame, c.first->channel,
              c.first->a, first, c.first->b, second);
    print_out("largest difference: {}\n", level_db(c.largest));
  }
  if (c.frames_a != c.frames_b) {
    print_out("length: {} frames in {}, {} in {}\n", c.frames_a, first, c.frames_b, second);
  }
  if (!same_rate) {
    print_out("rate:   {} Hz in {}, {} Hz in {}\n", a.sample_rate(), first, b.sample_rate(), second);
  }
  return STATUS_DIFFERENT;
}

}  // namespace sbhost
