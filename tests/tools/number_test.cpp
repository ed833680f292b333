// The one number reader of the tool: what counts as a number, and where.
#include "tools/common/number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace {

using sbhost::NumberError;
using sbhost::parse_number;
using sbhost::read_number;

TEST(Number, WholeNumbersWithBlanksAndASign) {
  EXPECT_EQ(parse_number<std::int64_t>(" +42 ", 0, 100), 42);
  EXPECT_EQ(parse_number<std::int64_t>("-7", -10, 10), -7);
  // The upper bound is inclusive: the largest 32-bit value is still accepted.
  EXPECT_EQ(parse_number<std::int32_t>("2147483647", 0, std::numeric_limits<std::int32_t>::max()), 2147483647);
}

TEST(Number, RefusesWhatIsNotWhollyANumberInRange) {
  // "+-1" is here because a reader that skips a plus sign must not then accept a second sign.
  for (const char* text : {"", " ", "+", "4 2", "42x", "0x10", "1.5", "--1", "+-1"}) {
    EXPECT_EQ(parse_number<std::int64_t>(text, -100, 100), std::nullopt) << '"' << text << '"';
  }
  EXPECT_EQ(parse_number<std::int64_t>("101", 0, 100), std::nullopt);
  EXPECT_EQ(parse_number<std::int64_t>("-1", 0, 100), std::nullopt);
  // One more than the type holds. The text is a well-formed number, so the error is about its
  // range, not its form.
  EXPECT_EQ(read_number<std::int32_t>("2147483648").error, NumberError::OUT_OF_RANGE);
}

TEST(Number, FloatsAreFiniteAndTheirRangeIsTheirType) {
  EXPECT_EQ(read_number<float>(" +0.25 ").value, 0.25F);
  EXPECT_EQ(read_number<float>("-1e2").value, -100.0F);
  // The same text fails as a float, whose largest value is about 3.4e38, and passes as a double.
  EXPECT_EQ(read_number<float>("1e39").error, NumberError::OUT_OF_RANGE);
  EXPECT_EQ(read_number<double>("1e39").error, NumberError::NONE);
  // Words for infinity and NaN count as no number, so a value that was read is finite.
  for (const char* text : {"inf", "-inf", "nan", "0.5dB", ".", "e5"}) {
    EXPECT_EQ(read_number<double>(text).error, NumberError::NOT_A_NUMBER) << text;
  }
  EXPECT_EQ(parse_number<double>("3600.5", 0.0, 3600.0), std::nullopt);
}

}  // namespace
