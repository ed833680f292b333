#include "tools/render/demo_signal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace sbhost {

namespace {

constexpr std::int64_t NOTE_FRAMES = DEMO_RATE / 4;  // eighth notes at 120 beats a minute
constexpr int NOTES_PER_CHORD = 8;
constexpr int CHORD_COUNT = 4;
constexpr int NOTE_COUNT = NOTES_PER_CHORD * CHORD_COUNT;
constexpr std::int64_t CHORD_FRAMES = NOTE_FRAMES * NOTES_PER_CHORD;
constexpr double NOTE_LIFE = 1.25;  // seconds a note rings, fade-out included
constexpr double NOTE_FADE = 0.2;
constexpr double NOTE_DECAY = 0.25;
constexpr double NOTE_LEVEL = 0.18;
constexpr double ATTACK = 0.005;
constexpr double BASS_LEVEL = 0.24;
constexpr double BASS_RELEASE = 0.05;
constexpr double BASS_DECAY = 1.5;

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
constexpr std::array<double, 4> NOTE_HARMONICS{1.0, 0.5, 0.3, 0.15};
constexpr std::array<double, 4> BASS_HARMONICS{1.0, 0.25, 0.0, 0.0};

// A tone's sine and envelope are exact (from the C library) at every frame
// that is a multiple of ANCHOR_FRAMES, and at the tone's start; in between
// they are turned and shrunk one frame at a time. Every frame thus depends
// only on its own number, whatever the chunks it is asked for in, and the
// samples stay within DEMO_DEVIATION of the formula's.
constexpr std::int64_t ANCHOR_FRAMES = 64;

// A plucked tone: a few harmonics under an exponential decay, faded in and,
// before it is dropped, out.
struct Tone {
  std::int64_t start = 0;  // its first frame
  std::int64_t frames = 0;
  double step = 0.0;    // of the fundamental's phase, in radians a frame
  double decay = 0.0;   // seconds
  double shrink = 0.0;  // the envelope's factor from one frame to the next
  double level = 0.0;
  double fade = 0.0;  // seconds of the fade-out at the end
  std::array<double, 4> harmonics{};
  double left = 1.0;  // gains
  double right = 1.0;
};

double pitch(int midi_note) { return 440.0 * std::exp2((midi_note - 69) / 12.0); }

Tone tone(std::int64_t start, std::int64_t frames, int midi_note, double decay, double level, double fade,
          const std::array<double, 4>& harmonics) {
  Tone t;
  t.start = start;
  t.frames = frames;
  t.step = 2.0 * std::numbers::pi * pitch(midi_note) / DEMO_RATE;
  t.decay = decay;
  t.shrink = std::exp(-1.0 / (decay * DEMO_RATE));
  t.level = level;
  t.fade = fade;
  t.harmonics = harmonics;
  return t;
}

struct Tones {
  std::array<Tone, CHORD_COUNT> bass;
  std::array<Tone, NOTE_COUNT> notes;
};

// Pitches, gains and envelopes' constants, once.
const Tones& tones() {
  static const Tones all = [] {
    Tones t;
    for (int chord = 0; chord < CHORD_COUNT; ++chord) {
      t.bass.at(chord) = tone(chord * CHORD_FRAMES, CHORD_FRAMES, BASS.at(chord), BASS_DECAY, BASS_LEVEL, BASS_RELEASE,
                              BASS_HARMONICS);
    }
    const auto life = static_cast<std::int64_t>(NOTE_LIFE * DEMO_RATE);
    for (int note = 0; note < NOTE_COUNT; ++note) {
      const int midi = CHORDS.at(note / NOTES_PER_CHORD).at(PATTERN.at(note % NOTES_PER_CHORD));
      Tone& n = t.notes.at(note);
      n = tone(note * NOTE_FRAMES, life, midi, NOTE_DECAY, NOTE_LEVEL, NOTE_FADE, NOTE_HARMONICS);
      // Notes alternate between the sides, some wider than others.
      const double side = (note % 2 == 0) ? -1.0 : 1.0;
      const double width = ((note / 2) % 2 == 0) ? 0.6 : 0.3;
      const double angle = (side * width + 1.0) * std::numbers::pi / 4.0;
      n.left = std::cos(angle);
      n.right = std::sin(angle);
    }
    return t;
  }();
  return all;
}

double attack(double t) { return t < ATTACK ? t / ATTACK : 1.0; }

// Adds the tone's frames from `first` to `end` (absolute frame numbers,
// within its life) to the sums, which start at frame `first`.
void add_tone(const Tone& tone, std::int64_t first, std::int64_t end, double* left, double* right) {
  const double life = static_cast<double>(tone.frames) / DEMO_RATE;
  const double turn_sin = std::sin(tone.step);
  const double turn_cos = std::cos(tone.step);
  for (std::int64_t frame = first; frame < end;) {
    const std::int64_t anchor = std::max(tone.start, frame / ANCHOR_FRAMES * ANCHOR_FRAMES);
    const std::int64_t stop = std::min(end, (frame / ANCHOR_FRAMES + 1) * ANCHOR_FRAMES);
    const auto since = static_cast<double>(anchor - tone.start);
    double sine = std::sin(tone.step * since);
    double cosine = std::cos(tone.step * since);
    double envelope = std::exp(-since / DEMO_RATE / tone.decay);
    for (std::int64_t at = anchor; at < stop; ++at) {
      if (at >= frame) {
        const double t = static_cast<double>(at - tone.start) / DEMO_RATE;
        // The harmonics' sines from the fundamental's (Chebyshev's recurrence).
        const double twice_cos = 2.0 * cosine;
        const double second = twice_cos * sine;
        const double third = twice_cos * second - sine;
        const double fourth = twice_cos * third - second;
        const double sum = tone.harmonics[0] * sine + tone.harmonics[1] * second + tone.harmonics[2] * third +
                           tone.harmonics[3] * fourth;
        const double fade = t > life - tone.fade ? (life - t) / tone.fade : 1.0;
        const double sample = tone.level * attack(t) * envelope * fade * sum;
        left[at - first] += tone.left * sample;
        right[at - first] += tone.right * sample;
      }
      const double turned = sine * turn_cos + cosine * turn_sin;
      cosine = cosine * turn_cos - sine * turn_sin;
      sine = turned;
      envelope *= tone.shrink;
    }
    frame = stop;
  }
}

// Adds the part of `tone` that sounds between `first` and `end`.
void add_overlap(const Tone& tone, std::int64_t first, std::int64_t end, double* left, double* right) {
  const std::int64_t from = std::max(first, tone.start);
  const std::int64_t to = std::min(end, tone.start + tone.frames);
  if (from < to) {
    add_tone(tone, from, to, left + (from - first), right + (from - first));
  }
}

}  // namespace

void demo_frames(std::int64_t first, std::int64_t frames, float* interleaved) {
  constexpr std::int64_t PIECE = 4 * ANCHOR_FRAMES;
  const Tones& all = tones();
  for (std::int64_t done = 0; done < frames; done += PIECE) {
    const std::int64_t start = first + done;
    const std::int64_t count = std::min(PIECE, frames - done);
    std::array<double, PIECE> left{};
    std::array<double, PIECE> right{};
    // The bass, then the notes from the latest back: each frame's sum in
    // the same order, wherever a chunk starts.
    for (const Tone& bass : all.bass) {
      add_overlap(bass, start, start + count, left.data(), right.data());
    }
    for (std::size_t note = all.notes.size(); note-- > 0;) {
      add_overlap(all.notes.at(note), start, start + count, left.data(), right.data());
    }
    for (std::int64_t i = 0; i < count; ++i) {
      interleaved[2 * (done + i)] = static_cast<float>(left.at(i));
      interleaved[2 * (done + i) + 1] = static_cast<float>(right.at(i));
    }
  }
}

}  // namespace sbhost
