// A text buffer much larger than any text, filled with a marker, so that a
// test sees every byte an operation wrote.
#pragma once

#include <array>

namespace test_text {

constexpr char FILL = '#';
using Buffer = std::array<char, 64>;

inline Buffer filled() {
  Buffer buffer{};
  buffer.fill(FILL);
  return buffer;
}

}  // namespace test_text
