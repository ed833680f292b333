// The eight-character number texts that hosts show for parameter values.
// Called on whichever host thread asks for a text; nothing is allocated and
// nothing is kept between calls. Digits are the integer parts of remainders,
// so decimals are cut off, never rounded or carried upward.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "frame/effect_base.h"
#include "frame/text.h"

namespace frame {

namespace {

constexpr std::size_t NUMBER_WIDTH = 8;
using NumberText = std::array<char, NUMBER_WIDTH + 1>;

constexpr const char* MINUS_INFINITY_TEXT = "  -oo   ";
// NaN is not a number to show; like the effect's other texts it reads as zero.
constexpr const char* NAN_TEXT = "0.000000";

// Largest magnitudes shown, without and with a minus sign.
constexpr double POSITIVE_LIMIT = 99999999.0;
constexpr double NEGATIVE_LIMIT = 9999999.0;
// Integer parts from here on fill the eight characters without a point.
constexpr double WIDE_POSITIVE = 10000000.0;
constexpr double WIDE_NEGATIVE = 1000000.0;

constexpr std::int32_t INT_LIMIT = 100000000;
constexpr std::size_t INT_FIELD = 7;

// 10 to the power n for the 1 to 6 decimals that can fit, exactly.
constexpr std::array<double, NUMBER_WIDTH - 1> POWERS_OF_TEN = {1.0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};

// The last digit of the whole part of `q`, which is finite and not negative.
char last_digit(double q) { return static_cast<char>('0' + static_cast<int>(std::trunc(std::fmod(q, 10.0)))); }

// An integer part too long for the point: all of its digits, and the sign.
// `whole` is a whole number below 10^8.
void write_wide(double whole, bool negative, char* text) {
  NumberText work{};
  std::size_t pos = NUMBER_WIDTH;
  auto n = static_cast<std::uint32_t>(whole);
  while (n != 0) {
    work.at(--pos) = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  if (negative) {
    work.at(--pos) = '-';
  }
  copy_text(&work.at(pos), text);
}

}  // namespace

void EffectBase::float_to_text(float value, char* text) {
  double v = value;
  if (std::isnan(v)) {
    copy_text(NAN_TEXT, text);
    return;
  }
  const bool negative = v < 0.0;
  if (negative) {
    v = -v;
    if (v > NEGATIVE_LIMIT) {
      copy_text(HUGE_TEXT, text);
      return;
    }
  } else if (v > POSITIVE_LIMIT) {
    copy_text(HUGE_TEXT, text);
    return;
  }
  double q = std::floor(v);
  if (q >= (negative ? WIDE_NEGATIVE : WIDE_POSITIVE)) {
    write_wide(q, negative, text);
    return;
  }

  // Sign, integer digits and point, built leftwards from the point.
  NumberText work{};
  std::size_t pos = NUMBER_WIDTH;
  work.at(--pos) = '.';
  std::size_t count = negative ? 2 : 1;
  work.at(--pos) = last_digit(q);
  ++count;
  // The fraction is carried along, not floored away.
  q /= 10.0;
  while (q >= 1.0 && count < NUMBER_WIDTH) {
    work.at(--pos) = last_digit(q);
    ++count;
    q /= 10.0;
  }
  if (negative) {
    work.at(--pos) = '-';
  }

  NumberText out{};
  std::memcpy(out.data(), &work.at(pos), count);

  // As many decimals as the eight characters still hold, built leftwards.
  const std::size_t decimals = NUMBER_WIDTH - count;
  double m = std::fmod(v, 1.0) * POWERS_OF_TEN.at(decimals);
  for (std::size_t place = NUMBER_WIDTH; place > count; --place) {
    if (m > 0.0) {
      out.at(place - 1) = last_digit(m);
      m /= 10.0;
    } else {
      out.at(place - 1) = '0';
    }
  }
  copy_text(out.data(), text);
}

void EffectBase::level_to_db_text(float level, char* text) {
  if (level > 0.0F) {
    float_to_text(static_cast<float>(20.0 * std::log10(static_cast<double>(level))), text);
  } else {
    copy_text(MINUS_INFINITY_TEXT, text);
  }
}

void EffectBase::samples_to_hz_text(float samples, char* text) {
  if (samples != 0.0F) {
    float_to_text(static_cast<float>(static_cast<double>(sample_rate()) / static_cast<double>(samples)), text);
  } else {
    float_to_text(0.0F, text);
  }
}

void EffectBase::samples_to_ms_text(float samples, char* text) {
  const double rate = sample_rate();
  const double scaled = static_cast<double>(samples) * 1000.0;
  double ms = 0.0;
  if (rate != 0.0) {
    ms = scaled / rate;
  } else if (scaled == 0.0 || std::isnan(scaled)) {
    // A rate of zero gives what the division would, without dividing by
    // zero: 0/0 is NaN ("0.000000"), anything else an infinity (" Huge!  ").
    ms = std::numeric_limits<double>::quiet_NaN();
  } else {
    ms = std::copysign(std::numeric_limits<double>::infinity(), scaled) * std::copysign(1.0, rate);
  }
  float_to_text(static_cast<float>(ms), text);
}

void EffectBase::int_to_text(std::int32_t value, char* text) {
  if (value >= INT_LIMIT) {
    copy_text(HUGE_TEXT, text);
    return;
  }
  // As "%7d" prints it, cut after the eighth character.
  std::array<char, 12> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  const auto length = static_cast<std::size_t>(result.ptr - digits.data());
  const std::size_t padding = length < INT_FIELD ? INT_FIELD - length : 0;
  const std::size_t kept = std::min(length, NUMBER_WIDTH - padding);
  NumberText work{};
  std::memset(work.data(), ' ', padding);
  std::memcpy(&work.at(padding), digits.data(), kept);
  work.at(padding + kept) = '\0';
  copy_text(work.data(), text);
}

}  // namespace frame
