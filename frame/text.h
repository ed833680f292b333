// Small text helpers that every effect's text operations share.
#pragma once

#include <cstring>

namespace frame {

// What a number text reads when its value does not fit the host's display.
constexpr const char* HUGE_TEXT = " Huge!  ";

// Copies a zero-terminated text, terminator included, into a host's buffer.
inline void copy_text(const char* from, char* text) { std::memcpy(text, from, std::strlen(from) + 1); }

}  // namespace frame
