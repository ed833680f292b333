/*
 * Reads one decimal number from option text with std::from_chars, whatever the locale.
 */
#include "tools/number_option.h"

#include <charconv>
#include <system_error>

#include "host/plugin_host.h"

namespace sbhost {

std::optional<double> decimal_number(std::string_view text) {
  text = host::trim_blanks(text);
  // from_chars takes a minus sign but no plus sign.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // The whole text must be used up: "12x" stops at the x, and "1e999" reports a range error.
  if (text.empty() || error != std::errc{} || stop != end) {
    return std::nullopt;
  }
  return value;
}

}  // namespace sbhost
