// Numbers as options and JSON fields give them: blanks around them and a
// leading '+' allowed, nothing else. Every number the tool reads from a
// user, a file or a child goes through here.
#pragma once

#include <charconv>
#include <cmath>
#include <concepts>
#include <optional>
#include <string_view>
#include <system_error>

#include "tools/common/text.h"

namespace sbhost {

enum class NumberError { NONE, NOT_A_NUMBER, OUT_OF_RANGE };

template <typename T>
struct NumberRead {
  T value{};
  NumberError error = NumberError::NOT_A_NUMBER;
};

// The whole of `text` as a T: a decimal integer for integral types, a
// decimal or scientific number for floating ones (finite only). A number
// beyond what T holds is OUT_OF_RANGE.
template <typename T>
requires std::integral<T> || std::floating_point<T> NumberRead<T> read_number(std::string_view text) {
  text = trim_blanks(text);
  // from_chars takes a minus sign but no plus sign.
  NumberRead<T> read;
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') {
      return read;
    }
  }
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, read.value);
  if (text.empty() || stop != end || (error != std::errc{} && error != std::errc::result_out_of_range)) {
    return read;
  }
  if (error == std::errc::result_out_of_range) {
    read.error = NumberError::OUT_OF_RANGE;
    return read;
  }
  if constexpr (std::floating_point<T>) {
    if (!std::isfinite(read.value)) {
      return read;  // "inf" and "nan" are words here, not numbers
    }
  }
  read.error = NumberError::NONE;
  return read;
}

// The number in `text` when it is one from `lowest` to `highest`.
template <typename T>
std::optional<T> parse_number(std::string_view text, T lowest, T highest) {
  const NumberRead<T> read = read_number<T>(text);
  if (read.error != NumberError::NONE || read.value < lowest || read.value > highest) {
    return std::nullopt;
  }
  return read.value;
}

}  // namespace sbhost
