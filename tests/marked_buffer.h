// A text buffer much larger than any text, filled with a marker, so that a
// test sees every byte an operation wrote.
#pragma once

#include <array>
#include <limits>

namespace test_text {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

constexpr char FILL = '#';
using Buffer = std::array<char, 64>;

inline Buffer filled() {
  Buffer buffer{};
  buffer.fill(FILL);
  return buffer;
}

}  // namespace test_text
