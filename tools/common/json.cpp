/*
 * Builds JSON values from floats, host texts and file names, and prints the finished document.
 * Printing throws on a string that is not UTF-8, so texts and names are made valid before they go
 * in.
 */
#include "tools/common/json.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "tools/common/text.h"

namespace sbhost {

Json json_float(float value) {
  if (!std::isfinite(value)) {
    return nullptr;
  }
  // The shortest digits of the float, read as a double, print as those
  // digits again: 0.1 rather than 0.10000000149011612.
  const std::string digits = fmt::format("{}", value);
  double number = 0.0;
  std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return number;
}

Json json_text(const std::string& text) { return as_utf8(text); }

Json json_path(const std::string& path) {
  std::string text;
  bool valid = true;
  // A valid sequence is copied whole and a bad byte advances by one, so reading resumes right
  // after it.
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t length = utf8_length_at(path, at);
    if (length == 0) {
      valid = false;
      text += "\xEF\xBF\xBD";  // U+FFFD
      ++at;
    } else {
      text.append(path, at, length);
      at += length;
    }
  }
  if (valid) {
    return path;
  }
  std::string bytes;
  for (const char c : path) {
    bytes += fmt::format("{:02x}", static_cast<unsigned char>(c));
  }
  // The bytes 61 ff give the text "a" followed by U+FFFD, and the bytes "61ff".
  return {{"text", text}, {"bytes", bytes}};
}

std::string json_document(const Json& document) { return document.dump(2) + "\n"; }

}  // namespace sbhost
