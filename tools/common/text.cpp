/*
 * Cleans, compares, escapes and lays out text whose bytes may come from anywhere. Two scanners
 * carry most of it: utf8_sequence() tells as_utf8() and escaped_name() where valid characters lie,
 * and printable_sequence() does so for printable(), refusing control characters as well. shown()
 * and one_line() are built on printable(). The functions share no state, and the lengths and
 * limits here count bytes, not characters.
 */
#include "tools/common/text.h"

#include <algorithm>

#include <fmt/format.h>

namespace sbhost {

namespace {

// std::tolower would follow the locale and is undefined for negative chars. Here bytes from 0x80
// up pass through, so folding leaves UTF-8 sequences whole.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the UTF-8 sequence at `at`, or 0 where none starts there:
// overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  if (lead < 0x80U) {
    return 1;
  }
  std::size_t length = 0;
  unsigned low = 0x80U;
  unsigned high = 0xBFU;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2U && lead <= 0xDFU) {
    length = 2;
  } else if (lead >= 0xE0U && lead <= 0xEFU) {
    length = 3;
    // Only the second byte's range depends on the lead. E0 9F BF would be an overlong U+07FF, and
    // ED A0 80 would be the surrogate U+D800.
    low = lead == 0xE0U ? 0xA0U : 0x80U;
    high = lead == 0xEDU ? 0x9FU : 0xBFU;
  } else if (lead >= 0xF0U && lead <= 0xF4U) {
    length = 4;
    // F0 8F BF BF would be an overlong U+FFFF, and F4 90 80 80 would be U+110000, past the last
    // code point.
    low = lead == 0xF0U ? 0x90U : 0x80U;
    high = lead == 0xF4U ? 0x8FU : 0xBFU;
  } else {
    return 0;
  }
  if (at + length > text.size()) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned next = byte(at + i);
    if (next < (i == 1 ? low : 0x80U) || next > (i == 1 ? high : 0xBFU)) {
      return 0;
    }
  }
  return length;
}

}  // namespace

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    return {};
  }
  // A character other than a blank exists here, so the second search cannot fail. The result
  // points into the caller's bytes and must not outlive them.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string fold_ascii(std::string_view text) {
  std::string folded(text);
  std::transform(folded.begin(), folded.end(), folded.begin(), ascii_lower);
  return folded;
}

bool same_name(std::string_view a, std::string_view b) {
  return fold_ascii(trim_blanks(a)) == fold_ascii(trim_blanks(b));
}

std::string plural(std::int64_t count, std::string_view word, std::string_view one, std::string_view many) {
  return fmt::format("{} {}{}", count, word, count == 1 ? one : many);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> items;
  for (;;) {
    const auto at = text.find(separator);
    // Without a separator `at` is npos and substr() takes all that is left. So "a,b," gives "a",
    // "b" and "", and an empty text gives one empty piece.
    items.push_back(text.substr(0, at));
    if (at == std::string_view::npos) {
      return items;
    }
    text.remove_prefix(at + 1);
  }
}

std::string as_utf8(std::string_view bytes) {
  bool valid = true;
  for (std::size_t at = 0; valid && at < bytes.size();) {
    const std::size_t length = utf8_sequence(bytes, at);
    // A length of 0 would leave `at` where it is for good; clearing `valid` ends the loop.
    valid = length > 0;
    at += length;
  }
  if (valid) {
    return std::string(bytes);
  }
  std::string text;
  for (const char c : bytes) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x80U) {
      text += c;
    } else {
      // One invalid byte sends the whole text down this path, valid sequences included. Byte 0xE9
      // becomes C3 A9: its top two bits go into the first byte, its low six into the second.
      text += static_cast<char>(0xC0U | (code >> 6U));
      text += static_cast<char>(0x80U | (code & 0x3FU));
    }
  }
  return text;
}

std::string escaped_name(std::string_view bytes) {
  std::string text;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = utf8_sequence(bytes, at);
    if (length == 0) {
      text += fmt::format("\\x{:02x}", static_cast<unsigned char>(bytes[at]));
      // Steps over one byte only, since the next one may start a valid sequence.
      ++at;
      continue;
    }
    // Without the doubling, a name that really holds the four characters \x41 would be read back
    // by name_bytes() as the single byte 0x41.
    if (bytes[at] == '\\') {
      text += '\\';
    }
    text.append(bytes.substr(at, length));
    at += length;
  }
  return text;
}

std::string name_bytes(std::string_view text) {
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  std::string bytes;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\\' && at + 1 < text.size() && text[at + 1] == '\\') {
      bytes += '\\';
      // Both backslashes are used up here. Were the second looked at again, an escaped backslash
      // followed by x41 would turn into a byte.
      ++at;
    } else if (text[at] == '\\' && at + 3 < text.size() && text[at + 1] == 'x' && hex(text[at + 2]) &&
               hex(text[at + 3])) {
      // Both digits have been checked, so stoi() cannot throw and gives 0 to 255. The loop's own
      // step passes the fourth character.
      bytes += static_cast<char>(std::stoi(std::string(text.substr(at + 2, 2)), nullptr, 16));
      at += 3;
    } else {
      bytes += text[at];
    }
  }
  return bytes;
}

// as_utf8() must come first: a lone 0xE9 then shows as é, where printable() by itself would show
// \xe9.
std::string shown(std::string_view bytes) { return printable(as_utf8(trim_blanks(bytes)), std::string::npos); }

std::string four_char_text(std::int32_t code) {
  const auto bits = static_cast<std::uint32_t>(code);
  std::string text;
  // Most significant byte first: 0x41420043 gives "AB?C".
  for (const unsigned shift : {24U, 16U, 8U, 0U}) {
    const auto c = static_cast<char>((bits >> shift) & 0xFFU);
    text.push_back(c >= ' ' && c <= '~' ? c : '?');
  }
  return text;
}

// Without the cast a negative code would print with a minus sign; -1 gives 0xFFFFFFFF.
std::string hex_code(std::int32_t code) { return fmt::format("0x{:08X}", static_cast<std::uint32_t>(code)); }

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
  if (lead >= 0xC2U && lead <= 0xDFU) {
    length = 2;
  } else if (lead >= 0xE0U && lead <= 0xEFU) {
    length = 3;
  } else if (lead >= 0xF0U && lead <= 0xF4U) {
    length = 4;
  } else {
    return 0;
  }
  if (at + length > text.size()) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    // Checks only that these are continuation bytes; the tighter limits on the second byte follow
    // below.
    if ((byte(at + i) & 0xC0U) != 0x80U) {
      return 0;
    }
  }
  // In range, because single bytes have returned above and the length has been checked against the
  // end.
  const unsigned second = byte(at + 1);
  const bool overlong = (lead == 0xE0U && second < 0xA0U) || (lead == 0xF0U && second < 0x90U);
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

// Backslashes in the text are not doubled, so unlike escaped_name() the result cannot be turned
// back into the original bytes.
std::string printable(std::string_view text, std::size_t limit) {
  std::string shown;
  std::size_t at = 0;
  // The limit is tested before each piece, so the last one may run past it: at 59 of 60 bytes,
  // \x1b still goes in whole and makes 63.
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
  std::string line = printable(message, std::string::npos);
  if (line.size() <= MESSAGE_BYTES) {
    return line;
  }
  // Cut where a character starts, not inside one.
  const auto starts_character = [&line](std::size_t at) { return (line[at] & 0xC0) != 0x80; };
  // Of 480 bytes the head gets 320 and the tail 160. The line is longer than 480, so the two
  // cannot overlap, and moving off a split character only shortens them.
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

// For a line of blanks alone the search gives npos, and npos + 1 wraps to 0, which leaves an empty
// line.
std::string without_trailing_blanks(const std::string& line) { return line.substr(0, line.find_last_not_of(' ') + 1); }

std::vector<std::string> table_lines(const std::vector<std::vector<std::string>>& rows, std::string_view indent) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length: the list of widths only grows, and a new column starts at 0.
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (std::size_t column = 0; column < row.size(); ++column) {
      widths[column] = std::max(widths[column], row[column].size());
    }
  }
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    std::string line(indent);
    for (std::size_t column = 0; column < row.size(); ++column) {
      // Numbers line up on the right, words on the left.
      const bool right = column == 0 || column == 2;
      line += right ? fmt::format(" {:>{}} ", row[column], widths[column])
                    : fmt::format(" {:<{}} ", row[column], widths[column]);
    }
    lines.push_back(without_trailing_blanks(line));
  }
  return lines;
}

}  // namespace sbhost
