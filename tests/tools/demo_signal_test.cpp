// The demo signal against the formula that defines it, and the same
// samples however a render asks for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "tools/render/demo_signal.h"

namespace {

using sbhost::DEMO_FRAMES;
using sbhost::DEMO_RATE;

// The demo as a formula of the time, every sine and exponential of each
// frame from the C library: a plucked note every quarter second through four
// chords, a few harmonics under a fast decay, panned left and right, over a
// bass note per chord.
namespace formula {

constexpr std::array<std::array<int, 4>, 4> CHORDS{{
    {57, 60, 64, 69},
    {53, 57, 60, 65},
    {60, 64, 67, 72},
    {55, 59, 62, 67},
}};
constexpr std::array<int, 4> BASS{45, 41, 48, 43};
constexpr std::array<int, 8> PATTERN{0, 1, 2, 3, 2, 1, 2, 3};
constexpr std::array<double, 4> HARMONICS{1.0, 0.5, 0.3, 0.15};

double pitch(int midi_note) { return 440.0 * std::exp2((midi_note - 69) / 12.0); }
double attack(double t) { return t < 0.005 ? t / 0.005 : 1.0; }

double note_sample(int note, double t) {
  const double frequency = pitch(CHORDS.at(note / 8).at(PATTERN.at(note % 8)));
  double sum = 0.0;
  for (std::size_t h = 0; h < HARMONICS.size(); ++h) {
    sum += HARMONICS.at(h) * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(h + 1) * t);
  }
  const double fade = t > 1.25 - 0.2 ? (1.25 - t) / 0.2 : 1.0;
  return 0.18 * attack(t) * std::exp(-t / 0.25) * fade * sum;
}

double bass_sample(double time) {
  if (time >= 8.0) {
    return 0.0;
  }
  const int chord = static_cast<int>(time / 2.0);
  const double t = time - chord * 2.0;
  const double release = t > 2.0 - 0.05 ? (2.0 - t) / 0.05 : 1.0;
  const double phase = 2.0 * std::numbers::pi * pitch(BASS.at(chord)) * t;
  return 0.24 * attack(t) * std::exp(-t / 1.5) * release * (std::sin(phase) + 0.25 * std::sin(2.0 * phase));
}

std::array<double, 2> frame(std::int64_t n) {
  const double time = static_cast<double>(n) / DEMO_RATE;
  std::array<double, 2> sides{bass_sample(time), bass_sample(time)};
  for (int note = 0; note < 32; ++note) {
    const double t = time - note * 0.25;
    if (t < 0.0 || t >= 1.25) {
      continue;
    }
    const double angle =
        ((note % 2 == 0 ? -1.0 : 1.0) * ((note / 2) % 2 == 0 ? 0.6 : 0.3) + 1.0) * std::numbers::pi / 4;
    const double sample = note_sample(note, t);
    sides[0] += std::cos(angle) * sample;
    sides[1] += std::sin(angle) * sample;
  }
  return sides;
}

}  // namespace formula

std::vector<float> whole_demo() {
  std::vector<float> samples(static_cast<std::size_t>(DEMO_FRAMES) * 2);
  sbhost::demo_frames(0, DEMO_FRAMES, samples.data());
  return samples;
}

TEST(DemoSignal, EverySampleIsWithinTheStatedDeviationOfTheFormula) {
  const std::vector<float> samples = whole_demo();
  double largest = 0.0;
  std::int64_t worst = 0;
  for (std::int64_t n = 0; n < DEMO_FRAMES; ++n) {
    const std::array<double, 2> exact = formula::frame(n);
    for (std::size_t side = 0; side < 2; ++side) {
      const double deviation =
          std::fabs(static_cast<double>(samples[static_cast<std::size_t>(n) * 2 + side]) - exact.at(side));
      if (deviation > largest) {
        largest = deviation;
        worst = n;
      }
    }
  }
  EXPECT_LE(largest, sbhost::DEMO_DEVIATION) << "at frame " << worst;
}

// Pieces that start and end between the frames where the sines are exact,
// on a note's first frame and one before it, and at the ends.
TEST(DemoSignal, IsTheSameInAnyPieces) {
  const std::vector<float> whole = whole_demo();
  for (const std::int64_t piece : {1, 63, 65, 1000, 11025, 32768}) {
    SCOPED_TRACE(piece);
    std::vector<float> pieces(whole.size());
    for (std::int64_t first = 0; first < DEMO_FRAMES; first += piece) {
      sbhost::demo_frames(first, std::min(piece, DEMO_FRAMES - first), pieces.data() + 2 * first);
    }
    EXPECT_TRUE(std::equal(pieces.begin(), pieces.end(), whole.begin(), [](float a, float b) {
      return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    }));
  }
}

}  // namespace
