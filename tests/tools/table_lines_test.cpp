// The one table layout that info and state show parameters in: an index and
// a value lined up on the right, the words on the left, no trailing blanks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/common/text.h"

namespace {

TEST(TableLines, NumbersLineUpOnTheRightAndWordsOnTheLeft) {
  // Indexes and values of different widths, and a row shorter than the
  // others, which pads nothing after its last cell.
  const std::vector<std::vector<std::string>> rows{{"#", "Title", "Value", "Text", "Unit"},
                                                   {"0", "Gain", "0.0625", "-24.1", "dB"},
                                                   {"9", "A longer title", "1", "On", ""},
                                                   {"10", "Mix", "0.5"}};
  EXPECT_EQ(sbhost::table_lines(rows, "  "), (std::vector<std::string>{
                                                 "    #  Title            Value  Text   Unit",
                                                 "    0  Gain            0.0625  -24.1  dB",
                                                 "    9  A longer title       1  On",
                                                 "   10  Mix                0.5",
                                             }));
}

}  // namespace
