// The output files the tool writes: containers by their names' endings,
// encodings by their option names, each with its libsndfile code, in one
// table each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sbhost {

enum class SampleFormat { FLOAT, PCM16, PCM24, PCM32 };

// The encoding of a --format name ("float", "pcm16", "pcm24", "pcm32");
// throws Failure for any other ("same" is the request's to read).
SampleFormat encoding_named(std::string_view option);

// Whether `extension` (".wav", ".FLAC") names a container the tool writes.
bool is_output_extension(std::string_view extension);

// A libsndfile format for an output file and what it means for samples.
struct OutputFormat {
  int code = 0;        // container | encoding
  bool clips = false;  // integer samples: values beyond full scale are held there
};

// The container comes from the target's extension (.wav, .flac, .aif,
// .aiff); without a chosen encoding it is 32-bit float, or 24-bit PCM where
// the container holds no float (FLAC). Throws Failure for an unknown
// extension or for an encoding or channel count the container cannot hold.
OutputFormat choose_output_format(const std::filesystem::path& target, std::optional<SampleFormat> encoding,
                                  int channels, int sample_rate);

// The encoding that keeps an input's (libsndfile's format code; 0 for the
// demo signal) in an output named `target`: its own where the container
// holds it, else none (the container's default) and a note saying so.
struct KeptEncoding {
  std::optional<SampleFormat> encoding;
  std::string note;
};
KeptEncoding keep_encoding(int input_format, const std::filesystem::path& target);

// The container and encoding of a libsndfile format code, for messages.
std::string describe_format(int format);
// The container alone ("WAV (Microsoft)").
std::string container_name(int format);

// Bytes of one sample in an encoding of fixed size; 0 for the others.
int sample_bytes(int format);

// The bytes of audio a file of the format's container holds; 0 for no
// limit that a render can reach.
std::uint64_t container_data_limit(int format);

// The format to write `frames` frames of `channels` channels in: `format`
// itself, or RF64 for a WAV file past the 4 GiB that WAV counts. Throws
// Failure naming `target` when no file of the container can hold them
// (AIFF past 4 GiB, FLAC past 2^36 frames), with the way out.
int format_for_size(int format, int channels, std::int64_t frames, const std::filesystem::path& target);

}  // namespace sbhost
