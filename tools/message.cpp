/*
 * Turns arbitrary bytes into text that fits on one terminal line, and writes warnings and notes
 * with it. At each position printable asks printable_sequence whether a whole, well-formed
 * character starts there; it copies that character or escapes a single byte. one_line escapes the
 * complete message before it cuts, so the cut is measured on what will really be shown.
 */
#include "tools/message.h"

#include <cstdio>

#include <fmt/core.h>

namespace sbhost {

namespace {

// Length of the UTF-8 sequence at `at` when it is a printable character, or
// 0: C1 controls (U+0080 to U+009F) are controls too.
std::size_t printable_sequence(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  if (lead < 0x80U) {
    return lead >= 0x20U && lead != 0x7FU ? 1 : 0;
  }
  std::size_t length = 0;
  // Two-byte leads start at C2, because C0 and C1 could only spell ASCII in an overlong form.
  if (lead >= 0xC2U && lead <= 0xDFU) {
    length = 2;
  } else if (lead >= 0xE0U && lead <= 0xEFU) {
    length = 3;
  } else if (lead >= 0xF0U && lead <= 0xF4U) {
    length = 4;
  } else {
    return 0;
  }
  // Also keeps the reads below inside the text when a character is cut off at its end.
  if (at + length > text.size()) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0U) != 0x80U) {
      return 0;
    }
  }
  const unsigned second = byte(at + 1);
  // For example, E0 80 80 would spell U+0000 in three bytes.
  const bool overlong = (lead == 0xE0U && second < 0xA0U) || (lead == 0xF0U && second < 0x90U);
  // ED A0 would begin a surrogate, and F4 90 would pass U+10FFFF, the last code point.
  const bool beyond = (lead == 0xEDU && second > 0x9FU) || (lead == 0xF4U && second > 0x8FU);
  const bool c1_control = lead == 0xC2U && second < 0xA0U;
  return overlong || beyond || c1_control ? 0 : length;
}

std::string escaped(unsigned char byte) {
  switch (byte) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return fmt::format("\\x{:02x}", byte);
  }
}

}  // namespace

std::string printable(std::string_view text, std::size_t limit) {
  std::string shown;
  std::size_t at = 0;
  // The limit is tested before each character, so the result can pass it: at 59 of 60 bytes a
  // four-byte character still goes in whole, making 63 before the ellipsis.
  while (at < text.size() && shown.size() < limit) {
    const std::size_t length = printable_sequence(text, at);
    if (length == 0) {
      shown += escaped(static_cast<unsigned char>(text[at]));
      ++at;
    } else {
      shown.append(text.substr(at, length));
      at += length;
    }
  }
  if (at < text.size()) {
    shown += "…";
  }
  return shown;
}

std::string one_line(std::string_view message) {
  // One byte grows to at most four, as in \x1b, so this limit never cuts; the code below does.
  const std::string line = printable(message, message.size() * 4);
  if (line.size() <= MESSAGE_BYTES) {
    return line;
  }
  // Cut where a character starts, not inside one.
  const auto starts_character = [&line](std::size_t at) { return (line[at] & 0xC0) != 0x80; };
  // Up to 320 bytes of head and 160 of tail; they cannot overlap, as the line is longer than 480.
  std::size_t head = MESSAGE_BYTES * 2 / 3;
  while (head > 0 && !starts_character(head)) {
    --head;
  }
  std::size_t tail = line.size() - MESSAGE_BYTES / 3;
  while (tail < line.size() && !starts_character(tail)) {
    ++tail;
  }
  return line.substr(0, head) + " … " + line.substr(tail);
}

void warn(std::string_view message) { fmt::print(stderr, "sbhost: warning: {}\n", one_line(message)); }

void note(std::string_view message) { fmt::print(stderr, "sbhost: note: {}\n", one_line(message)); }

}  // namespace sbhost
