/*
 * Maps file name endings and --format names to libsndfile codes and asks libsndfile whether a
 * combination can be written. choose_output_format brings the two tables together: it finds the
 * container by the extension, picks an encoding, joins both codes with a bitwise or, and has
 * format_holds test the result against the sample rate and channel count.
 */
#include "tools/render/formats.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <sndfile.h>

#include "tools/failure.h"
#include "tools/text.h"

namespace sbhost {

namespace {

struct Container {
  std::string_view extension;  // small letters
  int code;
};

constexpr std::array<Container, 4> CONTAINERS{{
    {".wav", SF_FORMAT_WAV},
    {".flac", SF_FORMAT_FLAC},
    {".aif", SF_FORMAT_AIFF},
    {".aiff", SF_FORMAT_AIFF},
}};

struct Encoding {
  SampleFormat format;
  std::string_view option;
  int code;
};

constexpr std::array<Encoding, 3> ENCODINGS{{
    {SampleFormat::FLOAT, "float", SF_FORMAT_FLOAT},
    {SampleFormat::PCM16, "pcm16", SF_FORMAT_PCM_16},
    {SampleFormat::PCM24, "pcm24", SF_FORMAT_PCM_24},
}};

// Dereferences what it finds without a check, so every SampleFormat value must have a row in
// ENCODINGS.
const Encoding& encoding_of(SampleFormat format) {
  return *std::find_if(ENCODINGS.begin(), ENCODINGS.end(), [format](const Encoding& e) { return e.format == format; });
}

// Folds the extension first, so ".FLAC" finds ".flac"; the pointer is into the constant table, and
// null means no such container, as for a name without an extension.
const Container* container_of(std::string_view extension) {
  const std::string folded = fold_ascii(extension);
  const auto* const found =
      std::find_if(CONTAINERS.begin(), CONTAINERS.end(), [&](const Container& c) { return c.extension == folded; });
  return found == CONTAINERS.end() ? nullptr : &*found;
}

// Takes the container or the encoding code alone, which is why describe_format masks the two
// apart; a code libsndfile has no name for comes back as its number.
std::string format_info_name(int format) {
  SF_FORMAT_INFO info{};
  info.format = format;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) {
    return "format " + std::to_string(format);
  }
  return info.name;
}

bool format_holds(int format, int channels, int sample_rate) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sample_rate;
  return sf_format_check(&info) == SF_TRUE;
}

}  // namespace

SampleFormat encoding_named(std::string_view option) {
  const auto* const found =
      std::find_if(ENCODINGS.begin(), ENCODINGS.end(), [option](const Encoding& e) { return e.option == option; });
  if (found == ENCODINGS.end()) {
    throw Failure(fmt::format("unknown --format \"{}\": use float, pcm16 or pcm24", option));
  }
  return found->format;
}

bool is_output_extension(std::string_view extension) { return container_of(extension) != nullptr; }

OutputFormat choose_output_format(const std::filesystem::path& target, std::optional<SampleFormat> encoding,
                                  int channels, int sample_rate) {
  const Container* container = container_of(target.extension().string());
  if (container == nullptr) {
    throw Failure("cannot tell the output format from the name " + target.string() +
                  ": use a name ending in .wav, .flac, .aif or .aiff");
  }
  const SampleFormat chosen =
      encoding.value_or(container->code == SF_FORMAT_FLAC ? SampleFormat::PCM24 : SampleFormat::FLOAT);
  const int code = container->code | encoding_of(chosen).code;
  const std::string name = format_info_name(container->code);
  // Tried with two channels first, so that a failure here is put down to the encoding, such as
  // float in a .flac, and one in the next check to the plug-in's channel count.
  if (!format_holds(code, 2, sample_rate)) {
    throw Failure(fmt::format("{} files cannot hold --format {} audio; choose another --format or a .wav name", name,
                              encoding_of(chosen).option));
  }
  if (!format_holds(code, channels, sample_rate)) {
    throw Failure(
        fmt::format("{} files cannot hold {} channels, the plug-in's outputs; choose a .wav name", name, channels));
  }
  // Both PCM encodings clip; float keeps values beyond full scale.
  return {code, chosen != SampleFormat::FLOAT};
}

std::string describe_format(int format) {
  return format_info_name(format & SF_FORMAT_TYPEMASK) + ", " + format_info_name(format & SF_FORMAT_SUBMASK);
}

}  // namespace sbhost
