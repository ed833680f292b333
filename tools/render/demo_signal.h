// The signal `render` plays when it is given no input file: a short stereo
// arpeggio with a bass line, made on the fly, so the tool needs no files.
#pragma once

#include <cstdint>

namespace sbhost {

constexpr int DEMO_RATE = 44100;
constexpr int DEMO_CHANNELS = 2;
// Eight seconds of notes and one of their tails ringing out.
constexpr std::int64_t DEMO_FRAMES = std::int64_t{9} * DEMO_RATE;

// How far a sample may lie from the formula that defines the demo (each
// tone's harmonics as sines of the time, under exp() of the time): about
// -144 dB of full scale. Between exact values every 64 frames, the sines and
// envelopes are carried from one frame to the next.
constexpr double DEMO_DEVIATION = 0x1p-24;

// Writes `frames` interleaved stereo frames starting at frame `first`; the
// same frame always gets the same samples, whatever the chunks.
void demo_frames(std::int64_t first, std::int64_t frames, float* interleaved);

}  // namespace sbhost
