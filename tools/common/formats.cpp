/*
 * Maps file name endings and option names to libsndfile format codes, and such codes back to words
 * for messages. A code is a container value or'ed with an encoding value, so the functions split
 * it with the type and sub masks and search two constant tables. choose_output_format builds a
 * code and has libsndfile confirm it; format_for_size takes a code with a frame count and may swap
 * the container. keep_encoding yields an optional encoding of the kind choose_output_format
 * accepts, so it belongs before that call.
 */
#include "tools/common/formats.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>
#include <sndfile.h>

#include "tools/common/failure.h"
#include "tools/common/text.h"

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

constexpr std::array<Encoding, 4> ENCODINGS{{
    {SampleFormat::FLOAT, "float", SF_FORMAT_FLOAT},
    {SampleFormat::PCM16, "pcm16", SF_FORMAT_PCM_16},
    {SampleFormat::PCM24, "pcm24", SF_FORMAT_PCM_24},
    {SampleFormat::PCM32, "pcm32", SF_FORMAT_PCM_32},
}};

// The search result is dereferenced without a test, so every SampleFormat value must have its row
// in ENCODINGS: add the row together with a new enumerator.
const Encoding& encoding_of(SampleFormat format) {
  return *std::find_if(ENCODINGS.begin(), ENCODINGS.end(), [format](const Encoding& e) { return e.format == format; });
}

// Folds the extension first because the table holds small letters: ".FLAC" finds ".flac". Null for
// an unknown or empty extension; otherwise the pointer leads into the constant table and stays
// valid.
const Container* container_of(std::string_view extension) {
  const std::string folded = fold_ascii(extension);
  const auto* const found =
      std::find_if(CONTAINERS.begin(), CONTAINERS.end(), [&](const Container& c) { return c.extension == folded; });
  return found == CONTAINERS.end() ? nullptr : &*found;
}

// libsndfile names either a container or an encoding here, so callers pass one masked half of a
// code and not the whole. A code it does not know comes back as its number, so a message can still
// be built.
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

// WAV and AIFF count their bytes in 32 bits; the header and its chunks
// (a peak chunk grows with the channels) take some of that room.
constexpr std::uint64_t CHUNK_LIMIT = 0xFFFFFFFFU;
constexpr std::uint64_t HEADER_ALLOWANCE = 65536;
// 4294967295 - 65536 = 4294901759 bytes. Only the audio is compared with this, which leaves 64 KiB
// for the header and chunks within the 32-bit count.
constexpr std::uint64_t DATA_LIMIT = CHUNK_LIMIT - HEADER_ALLOWANCE;
// FLAC counts its frames in 36 bits.
constexpr std::uint64_t FLAC_FRAME_LIMIT = (std::uint64_t{1} << 36U) - 1;

}  // namespace

// Only the encoding half of the code matters. The 0 for encodings without a fixed size makes the
// byte count in format_for_size 0 as well, so no byte limit applies to them there.
int sample_bytes(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return 1;
    case SF_FORMAT_PCM_16:
      return 2;
    case SF_FORMAT_PCM_24:
      return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      return 4;
    case SF_FORMAT_DOUBLE:
      return 8;
    default:
      return 0;
  }
}

std::uint64_t container_data_limit(int format) {
  const int container = format & SF_FORMAT_TYPEMASK;
  return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_AIFF ? DATA_LIMIT : 0;
}

std::string container_name(int format) { return format_info_name(format & SF_FORMAT_TYPEMASK); }

int format_for_size(int format, int channels, std::int64_t frames, const std::filesystem::path& target) {
  const int container = format & SF_FORMAT_TYPEMASK;
  // A negative frame count becomes 0; converted to unsigned as it is, it would turn into a huge
  // count and trip the limits.
  const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(frames, 0));
  // 600000000 stereo frames in 32-bit float are 600000000 * 2 * 4 = 4800000000 bytes, past
  // DATA_LIMIT, so a WAV becomes RF64. The same frames in 16 bits are 2400000000 bytes and stay
  // WAV.
  const std::uint64_t bytes = count * static_cast<std::uint64_t>(channels) * sample_bytes(format);
  if ((container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX) && bytes > DATA_LIMIT) {
    // The same samples in WAV's 64-bit form, which readers of WAV read.
    return SF_FORMAT_RF64 | (format & SF_FORMAT_SUBMASK);
  }
  if (container == SF_FORMAT_AIFF && bytes > DATA_LIMIT) {
    throw Failure(
        fmt::format("cannot write {}: the render's {} bytes of audio are more than an AIFF file holds "
                    "(4 GiB); nothing written: use a .wav name (written as RF64 past 4 GiB)",
                    target.string(), bytes));
  }
  // FLAC is measured in frames and not in bytes, so neither channels nor encoding count; 2^36 - 1
  // frames is the most that passes.
  if (container == SF_FORMAT_FLAC && count > FLAC_FRAME_LIMIT) {
    throw Failure(
        fmt::format("cannot write {}: the render's {} frames are more than a FLAC file counts (2^36); "
                    "nothing written: use a .wav name (written as RF64 past 4 GiB)",
                    target.string(), count));
  }
  return format;
}

// Option names must match exactly, small letters included: "PCM16" is unknown, unlike an extension
// in capitals.
SampleFormat encoding_named(std::string_view option) {
  const auto* const found =
      std::find_if(ENCODINGS.begin(), ENCODINGS.end(), [option](const Encoding& e) { return e.option == option; });
  if (found == ENCODINGS.end()) {
    throw Failure(fmt::format(
        "unknown --format \"{}\": use float, pcm16 or pcm24 (or pcm32; or same, for each input's own encoding)",
        printable(option)));
  }
  return found->format;
}

bool is_output_extension(std::string_view extension) { return container_of(extension) != nullptr; }

OutputFormat choose_output_format(const std::filesystem::path& target, std::optional<SampleFormat> encoding,
                                  int channels, int sample_rate) {
  const Container* container = container_of(target.extension().string());
  // "-o .wav" names a hidden file with no extension at all.
  if (container == nullptr && container_of(target.filename().string()) != nullptr) {
    throw Failure("the output name " + target.string() + " is an extension alone: put a name before it, as in out" +
                  target.filename().string());
  }
  if (container == nullptr) {
    throw Failure("cannot tell the output format from the name " + target.string() +
                  ": use a name ending in .wav, .flac, .aif or .aiff");
  }
  // An encoding the caller gives always wins, even one the container cannot hold: the checks below
  // then throw instead of replacing it.
  const SampleFormat chosen =
      encoding.value_or(container->code == SF_FORMAT_FLAC ? SampleFormat::PCM24 : SampleFormat::FLOAT);
  const int code = container->code | encoding_of(chosen).code;
  const std::string name = format_info_name(container->code);
  // Tried with two channels first, so that a refusal is blamed on the encoding, as for float in
  // FLAC. The second check uses the real channel count, and a refusal there is blamed on the
  // channels: 24-bit FLAC passes the first and fails the second with 10 channels.
  if (!format_holds(code, 2, sample_rate)) {
    throw Failure(fmt::format("{} files cannot hold --format {} audio; choose another --format or a .wav name", name,
                              encoding_of(chosen).option));
  }
  if (!format_holds(code, channels, sample_rate)) {
    throw Failure(
        fmt::format("{} files cannot hold {} channels, the plug-in's outputs; choose a .wav name", name, channels));
  }
  return {code, chosen != SampleFormat::FLOAT};
}

// Does not throw for an encoding that cannot be kept: it leaves the encoding empty, so that
// choose_output_format takes its default, and explains this in the note. An empty note with an
// encoding means that the input's own is kept.
KeptEncoding keep_encoding(int input_format, const std::filesystem::path& target) {
  const Container* container = container_of(target.extension().string());
  if (container == nullptr) {
    return {};  // choose_output_format says why
  }
  // These words must agree with the defaults in choose_output_format, since the notes promise them
  // to the user.
  const std::string fallback = container->code == SF_FORMAT_FLAC ? "24 bit PCM" : "32 bit float";
  if (input_format == 0) {
    return {std::nullopt, "--format same: the demo signal has no encoding of its own; written as " + fallback};
  }
  const int encoding = input_format & SF_FORMAT_SUBMASK;
  const auto* const found =
      std::find_if(ENCODINGS.begin(), ENCODINGS.end(), [encoding](const Encoding& e) { return e.code == encoding; });
  if (found == ENCODINGS.end()) {
    return {std::nullopt, fmt::format("--format same: sbhost writes no {}, the input's encoding; written as {}",
                                      format_info_name(encoding), fallback)};
  }
  // One channel at 44100 Hz is a probe that leaves only the pairing of container and encoding to
  // decide; the real channels and rate are checked by choose_output_format. A 16-bit input passes
  // for a .flac target, while a float input ends here with a note.
  if (!format_holds(container->code | found->code, 1, 44100)) {
    return {std::nullopt, fmt::format("--format same: {} files cannot hold the input's {}; written as {}",
                                      format_info_name(container->code), format_info_name(encoding), fallback)};
  }
  return {found->format, ""};
}

std::string describe_format(int format) {
  return format_info_name(format & SF_FORMAT_TYPEMASK) + ", " + format_info_name(format & SF_FORMAT_SUBMASK);
}

}  // namespace sbhost
