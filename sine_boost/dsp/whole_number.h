// The decimal digits of a value shown as a whole number, for every format's
// texts: the digits are the core's, the text around them (what too long or
// infinite reads as, the terminator) the format's.
#pragma once

#include <array>
#include <cstddef>
#include <limits>

namespace sine_boost {

// Enough for the 39 digits of the largest float and one carried digit.
using WholeDigits = std::array<char, 48>;

// What whole_number_digits answers for an infinite value, which has none.
constexpr std::size_t NO_DIGITS = std::numeric_limits<std::size_t>::max();

// Writes the magnitude of `value` rounded half up to a whole number ("13"
// for 12.5; past 2^23, where floats are whole, to 17 significant digits and
// zeros after them), most significant first, and answers how many digits.
// Zero and NaN (which the processing treats as zero) give "0"; any other
// magnitude below one half gives no digit at all (0); infinity NO_DIGITS.
std::size_t whole_number_digits(float value, WholeDigits& digits);

}  // namespace sine_boost
