// The render's loops between a file's interleaved frames and the plug-in's
// channel buffers, for one block at a time. The layouts nearly every render
// has (a stereo or mono file into the plug-in's inputs, a stereo output)
// have loops of their own that the compiler can vectorise: they count the
// samples that are not finite from a test of their bits instead of a branch
// per sample. Every other layout takes the general loops, which give the
// same result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sbhost {

// Frames of `file_channels` interleaved channels into the plug-in's input
// buffers: input i gets channel source[i] of the file, or silence for
// ChannelMap::SILENCE (a negative source).
void deinterleave(const float* interleaved, std::size_t file_channels, const std::vector<int>& source,
                  float* const* inputs, std::size_t frames);

struct SampleCounts {
  std::int64_t non_finite = 0;  // NaN or infinite
  std::int64_t clipped = 0;     // beyond full scale, counted only when clipping
};

// The plug-in's `channels` output buffers, from frame `first` on, into
// interleaved frames. With `clips` (an integer encoding, which has no NaN)
// a sample that is not finite is written as 0, and samples beyond full
// scale are counted; otherwise every sample is written as it is.
SampleCounts interleave(const float* const* outputs, std::size_t channels, std::size_t first, std::size_t frames,
                        bool clips, float* interleaved);

}  // namespace sbhost
