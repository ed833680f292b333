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

Json json_path(const std::string& path) { return escaped_name(path); }

std::string json_document(const Json& document) { return document.dump(2) + "\n"; }

}  // namespace sbhost
