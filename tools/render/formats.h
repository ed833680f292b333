// The output files the tool writes: containers by their names' endings,
// encodings by their option names, each with its libsndfile code, in one
// table each.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sbhost {

enum class SampleFormat { FLOAT, PCM16, PCM24 };

// The encoding of a --format name ("float", "pcm16", "pcm24"); throws
// Failure for any other.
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

// The container and encoding of a libsndfile format code, for messages.
std::string describe_format(int format);

}  // namespace sbhost
