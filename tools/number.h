// Numbers as options give them: blanks around them allowed, nothing else.
#pragma once

#include <optional>
#include <string_view>

namespace sbhost {

// A decimal number with an optional sign ("0.5", " +3 ", "-1e2"); empty for
// any other text. Not necessarily finite ("inf").
std::optional<double> decimal_number(std::string_view text);

}  // namespace sbhost
