#include "sine_boost/dsp/whole_number.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace sine_boost {

namespace {

constexpr std::size_t SIGNIFICANT_DIGITS = 17;
// Floats from here on are whole numbers.
constexpr double WHOLE_FROM = 8388608.0;  // 2^23

// The exact decimal digits of a finite float that is a whole number of at
// least 2^23, most significant first; answers how many. The float is
// mantissa x 2^shift, expanded in base-10^9 limbs, least significant first.
std::size_t exact_digits(float whole, WholeDigits& digits) {
  constexpr std::uint64_t LIMB_BASE = 1000000000;
  constexpr std::size_t LIMB_DIGITS = 9;
  constexpr int MAX_STEP = 32;
  const auto bits = std::bit_cast<std::uint32_t>(whole);
  const auto exponent = static_cast<int>((bits >> 23U) & 0xFFU);
  int shift = exponent - 150;  // 127 bias + 23 mantissa bits; >= 0 here
  std::array<std::uint32_t, 5> limbs{(bits & 0x7FFFFFU) | 0x800000U};
  std::size_t used = 1;
  while (shift > 0) {
    const int step = std::min(shift, MAX_STEP);
    shift -= step;
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < used; ++i) {
      const std::uint64_t product = (static_cast<std::uint64_t>(limbs.at(i)) << static_cast<unsigned>(step)) + carry;
      limbs.at(i) = static_cast<std::uint32_t>(product % LIMB_BASE);
      carry = product / LIMB_BASE;
    }
    while (carry != 0) {
      limbs.at(used++) = static_cast<std::uint32_t>(carry % LIMB_BASE);
      carry /= LIMB_BASE;
    }
  }
  char* end = std::to_chars(digits.data(), digits.data() + digits.size(), limbs.at(used - 1)).ptr;
  for (std::size_t i = used - 1; i > 0; --i) {
    std::array<char, LIMB_DIGITS> limb{};
    limb.fill('0');
    std::array<char, LIMB_DIGITS> raw{};
    const char* raw_end = std::to_chars(raw.data(), raw.data() + raw.size(), limbs.at(i - 1)).ptr;
    const auto raw_length = static_cast<std::size_t>(raw_end - raw.data());
    std::memcpy(&limb.at(LIMB_DIGITS - raw_length), raw.data(), raw_length);
    std::memcpy(end, limb.data(), LIMB_DIGITS);
    end += LIMB_DIGITS;
  }
  return static_cast<std::size_t>(end - digits.data());
}

// Rounds the digits to 17 significant ones, a half going up, and fills the
// places after them with zeros; answers the new count.
std::size_t round_to_significant(WholeDigits& digits, std::size_t count) {
  if (count <= SIGNIFICANT_DIGITS) {
    return count;
  }
  const bool up = digits.at(SIGNIFICANT_DIGITS) >= '5';
  std::fill(&digits.at(SIGNIFICANT_DIGITS), digits.data() + count, '0');
  std::size_t i = SIGNIFICANT_DIGITS;
  if (up) {
    while (i > 0 && digits.at(i - 1) == '9') {
      digits.at(--i) = '0';
    }
    if (i > 0) {
      ++digits.at(i - 1);
    } else {
      std::memmove(&digits.at(1), digits.data(), count);
      digits.at(0) = '1';
      ++count;
    }
  }
  return count;
}

}  // namespace

std::size_t whole_number_digits(float value, WholeDigits& digits) {
  const double v = value;
  if (v == 0.0 || std::isnan(v)) {
    digits.at(0) = '0';
    return 1;
  }
  if (std::isinf(v)) {
    return NO_DIGITS;
  }
  const double a = std::fabs(v);
  if (a < 0.5) {
    return 0;
  }
  if (a < WHOLE_FROM) {
    // Exact in double precision: the half goes up, never to even.
    const auto nearest = static_cast<std::uint32_t>(std::floor(a + 0.5));
    return static_cast<std::size_t>(std::to_chars(digits.data(), digits.data() + digits.size(), nearest).ptr -
                                    digits.data());
  }
  return round_to_significant(digits, exact_digits(std::fabs(value), digits));
}

}  // namespace sine_boost
