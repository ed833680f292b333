#include "tools/render/demo_signal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace sbhost {

namespace {

constexpr double NOTE_SECONDS = 0.25;  // eighth notes at 120 beats a minute
constexpr int NOTES_PER_CHORD = 8;
constexpr int CHORD_COUNT = 4;
constexpr int NOTE_COUNT = NOTES_PER_CHORD * CHORD_COUNT;
constexpr double NOTE_LIFE = 1.25;  // seconds a note rings, fade-out included
constexpr double NOTE_FADE = 0.2;
constexpr double NOTE_DECAY = 0.25;
constexpr double NOTE_LEVEL = 0.18;
constexpr double ATTACK = 0.005;
constexpr double BASS_LEVEL = 0.24;
constexpr double BASS_RELEASE = 0.05;

// A minor, F major, C major, G major: four chord tones each, as MIDI notes,
// and the bass note under each chord.
constexpr std::array<std::array<int, 4>, CHORD_COUNT> CHORDS{{
    {57, 60, 64, 69},
    {53, 57, 60, 65},
    {60, 64, 67, 72},
    {55, 59, 62, 67},
}};
constexpr std::array<int, CHORD_COUNT> BASS{45, 41, 48, 43};
constexpr std::array<int, NOTES_PER_CHORD> PATTERN{0, 1, 2, 3, 2, 1, 2, 3};
constexpr std::array<double, 4> HARMONICS{1.0, 0.5, 0.3, 0.15};

double pitch(int midi_note) { return 440.0 * std::exp2((midi_note - 69) / 12.0); }

double attack(double t) { return t < ATTACK ? t / ATTACK : 1.0; }

// A plucked tone: a few harmonics under a fast decay, faded to silence
// before it is dropped.
double note_sample(int note, double t) {
  const int chord = note / NOTES_PER_CHORD;
  const double frequency = pitch(CHORDS[chord][PATTERN[note % NOTES_PER_CHORD]]);
  double sum = 0.0;
  for (std::size_t h = 0; h < HARMONICS.size(); ++h) {
    sum += HARMONICS[h] * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(h + 1) * t);
  }
  const double fade = t > NOTE_LIFE - NOTE_FADE ? (NOTE_LIFE - t) / NOTE_FADE : 1.0;
  return NOTE_LEVEL * attack(t) * std::exp(-t / NOTE_DECAY) * fade * sum;
}

// Notes alternate between the sides, some wider than others.
void note_gains(int note, double& left, double& right) {
  const double side = (note % 2 == 0) ? -1.0 : 1.0;
  const double width = ((note / 2) % 2 == 0) ? 0.6 : 0.3;
  const double angle = (side * width + 1.0) * std::numbers::pi / 4.0;
  left = std::cos(angle);
  right = std::sin(angle);
}

double bass_sample(double time) {
  const double chord_seconds = NOTE_SECONDS * NOTES_PER_CHORD;
  if (time < 0.0 || time >= chord_seconds * CHORD_COUNT) {
    return 0.0;
  }
  const int chord = static_cast<int>(time / chord_seconds);
  const double t = time - chord * chord_seconds;
  const double release = t > chord_seconds - BASS_RELEASE ? (chord_seconds - t) / BASS_RELEASE : 1.0;
  const double phase = 2.0 * std::numbers::pi * pitch(BASS[chord]) * t;
  return BASS_LEVEL * attack(t) * std::exp(-t / 1.5) * release * (std::sin(phase) + 0.25 * std::sin(2.0 * phase));
}

}  // namespace

void demo_frames(std::int64_t first, std::int64_t frames, float* interleaved) {
  for (std::int64_t i = 0; i < frames; ++i) {
    const double time = static_cast<double>(first + i) / DEMO_RATE;
    const double bass = bass_sample(time);
    double left = bass;
    double right = bass;
    // Past the last note the count stops growing; the loop below finds none.
    const int latest = static_cast<int>(std::min(time / NOTE_SECONDS, static_cast<double>(2 * NOTE_COUNT)));
    for (int note = latest; note >= 0 && note > latest - static_cast<int>(NOTE_LIFE / NOTE_SECONDS) - 1; --note) {
      const double t = time - note * NOTE_SECONDS;
      if (note >= NOTE_COUNT || t >= NOTE_LIFE) {
        continue;
      }
      double gain_left = 0.0;
      double gain_right = 0.0;
      note_gains(note, gain_left, gain_right);
      const double sample = note_sample(note, t);
      left += gain_left * sample;
      right += gain_right * sample;
    }
    interleaved[2 * i] = static_cast<float>(left);
    interleaved[2 * i + 1] = static_cast<float>(right);
  }
}

}  // namespace sbhost
