/*
 * Rewrites the start of a float WAV file without changing its length. mend_float_wav() reads up to
 * HEADER_ROOM bytes, has extend_float_format_chunk() edit them in memory, and writes them back to
 * the same place. The two bytes the format chunk gains are taken from the peak chunk, so the RIFF
 * size and the position of the data stay true. The layout is checked before anything is changed.
 */
#include "tools/common/wav_header.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

namespace sbhost {

namespace {

constexpr std::size_t RIFF_HEADER = 12;
// A four-byte id and a 32-bit size, which counts neither of the two.
constexpr std::size_t CHUNK_HEADER = 8;
constexpr std::uint16_t FORMAT_IEEE_FLOAT = 3;
constexpr std::uint32_t PLAIN_FORMAT_SIZE = 16;
// The extension's size field, of value 0.
constexpr std::size_t EXTENSION = 2;
// Far more than libsndfile's header takes with its peak chunk of 64 channels.
constexpr std::size_t HEADER_ROOM = 4096;

// Little-endian on any machine; the caller makes sure that four bytes are there.
std::uint32_t u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8U |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16U | static_cast<std::uint32_t>(bytes[at + 3]) << 24U;
}

void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<std::uint8_t>(value >> (8U * i));
  }
}

bool is_id(const std::vector<std::uint8_t>& bytes, std::size_t at, std::string_view id) {
  return at + id.size() <= bytes.size() && std::equal(id.begin(), id.end(), bytes.begin() + static_cast<long>(at));
}

// Where the peak chunk starts, when every chunk up to the data chunk is
// whole in `header` and one of them is the peak chunk.
std::optional<std::size_t> peak_chunk(const std::vector<std::uint8_t>& header, std::size_t first) {
  std::optional<std::size_t> peak;
  // Running out of bytes before the data chunk ends in nullopt, even if a peak chunk was seen.
  for (std::size_t at = first; at + CHUNK_HEADER <= header.size();) {
    if (is_id(header, at, "data")) {
      return peak;
    }
    const std::uint32_t size = u32(header, at + 4);
    if (is_id(header, at, "PEAK")) {
      peak = at;
    }
    // Chunks start at even offsets, and the size leaves out the padding byte: size 5 moves on by 8
    // + 5 + 1 = 14.
    at += CHUNK_HEADER + size + (size % 2);
  }
  return std::nullopt;
}

}  // namespace

bool extend_float_format_chunk(std::vector<std::uint8_t>& header) {
  const std::size_t format = RIFF_HEADER;
  const std::size_t after_format = format + CHUNK_HEADER + PLAIN_FORMAT_SIZE;
  // The length is tested first because the reads after it go up to byte 21 unchecked.
  if (header.size() < after_format || !is_id(header, 0, "RIFF") || !is_id(header, 8, "WAVE") ||
      !is_id(header, format, "fmt ") || u32(header, format + 4) != PLAIN_FORMAT_SIZE ||
      (header[format + 8] | header[format + 9] << 8U) != FORMAT_IEEE_FLOAT) {
    return false;
  }
  const std::optional<std::size_t> peak = peak_chunk(header, after_format);
  if (!peak) {
    return false;
  }
  const std::uint32_t peak_size = u32(header, *peak + 4);
  // The chunk must have two bytes to give up, and an odd size would bring a padding byte that the
  // sums below do not count.
  if (peak_size < EXTENSION || peak_size % 2 != 0) {
    return false;
  }
  // The chunks between the format and the peak chunk move on by the
  // extension; the peak chunk becomes padding two bytes shorter.
  std::vector<std::uint8_t> mended(header.begin(), header.begin() + static_cast<long>(after_format));
  put_u32(mended, format + 4, PLAIN_FORMAT_SIZE + EXTENSION);
  mended.insert(mended.end(), EXTENSION, 0);
  mended.insert(mended.end(), header.begin() + static_cast<long>(after_format),
                header.begin() + static_cast<long>(*peak));
  const std::size_t junk = mended.size();
  // With a peak size of 16, the 24 bytes of the old chunk become 22 here, and its size field says
  // 14. The two bytes saved are those inserted after the format.
  mended.insert(mended.end(), CHUNK_HEADER + peak_size - EXTENSION, 0);
  std::memcpy(&mended[junk], "JUNK", 4);
  put_u32(mended, junk + 4, peak_size - EXTENSION);
  // Finding the data chunk behind the peak chunk proved that the latter lies wholly inside
  // `header`, so this start is in range.
  mended.insert(mended.end(), header.begin() + static_cast<long>(*peak + CHUNK_HEADER + peak_size), header.end());
  header = std::move(mended);
  return true;
}

// pread() and pwrite() leave the descriptor's file position alone.
bool mend_float_wav(int fd) {
  std::vector<std::uint8_t> header(HEADER_ROOM);
  const ssize_t got = pread(fd, header.data(), header.size(), 0);
  if (got <= 0) {
    return false;
  }
  // What was read may include the first audio samples; they are copied through unchanged.
  header.resize(static_cast<std::size_t>(got));
  const std::size_t size = header.size();
  // A different length would shift or overwrite audio, so nothing is written then.
  if (!extend_float_format_chunk(header) || header.size() != size) {
    return false;
  }
  return pwrite(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
}

}  // namespace sbhost
