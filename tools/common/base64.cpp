/*
 * Converts bytes to padded base64 text and back, through one alphabet and a reverse table built
 * from it at compile time. Decoding is strict: a wrong length, a foreign character, misplaced
 * padding or stray low bits yield nullopt, while empty text yields an empty vector.
 */
#include "tools/common/base64.h"

#include <array>
#include <cstdint>

namespace sbhost {

namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int NOT_BASE64 = -1;

constexpr std::array<int, 256> make_values() {
  std::array<int, 256> values{};
  for (int& value : values) {
    value = NOT_BASE64;
  }
  for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
    values.at(static_cast<unsigned char>(ALPHABET[i])) = static_cast<int>(i);
  }
  return values;
}

// One entry for each unsigned char value, so the checked lookup in the decoder cannot go out of
// range.
constexpr std::array<int, 256> VALUES = make_values();

}  // namespace

std::string base64_encode(const std::vector<unsigned char>& bytes) {
  std::string text;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // Three bytes fill 24 bits from the top, with absent ones left zero. The single byte 0x4D
    // gives 0x4D0000, whose first two sextets are 19 and 16: "TQ==".
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16U;
    if (left > 1) {
      group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8U;
    }
    if (left > 2) {
      group |= bytes[i + 2];
    }
    text += ALPHABET[(group >> 18U) & 0x3FU];
    text += ALPHABET[(group >> 12U) & 0x3FU];
    text += left > 1 ? ALPHABET[(group >> 6U) & 0x3FU] : '=';
    text += left > 2 ? ALPHABET[group & 0x3FU] : '=';
  }
  return text;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::vector<unsigned char> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding only in the last group: one or two '=' at its end.
    const std::size_t padding = !last ? 0 : text[i + 3] != '=' ? 0 : text[i + 2] != '=' ? 1 : 2;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      // Only the counted padding reads as zero; an '=' elsewhere is not in the alphabet and is
      // refused.
      const int value = j >= 4 - padding ? 0 : VALUES.at(static_cast<unsigned char>(text[i + j]));
      if (value == NOT_BASE64) {
        return std::nullopt;
      }
      group = (group << 6U) | static_cast<std::uint32_t>(value);
    }
    // Bits below the last byte must be zero.
    if ((padding == 1 && (group & 0xFFU) != 0) || (padding == 2 && (group & 0xFFFFU) != 0)) {
      // "TR==" decodes to 0x4D1000, whose low 16 bits are not zero, so it is refused and "TQ=="
      // stays the one spelling of 0x4D.
      return std::nullopt;
    }
    bytes.push_back(static_cast<unsigned char>(group >> 16U));
    if (padding < 2) {
      bytes.push_back(static_cast<unsigned char>(group >> 8U));
    }
    if (padding < 1) {
      bytes.push_back(static_cast<unsigned char>(group));
    }
  }
  return bytes;
}

}  // namespace sbhost
