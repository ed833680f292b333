// The names a user gives for a plug-in's parameters and programs, and the
// names of its capability bits. Pure look-ups over what describe() read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sbhost {

// The entry of `names` that `name` means: its index in decimal ("4"), or
// the whole name compared without leading and trailing blanks and ignoring
// ASCII case ("sin mix" finds " Sin Mix"). Empty when none matches; a
// decimal text is an index only, never a name.
std::optional<std::int32_t> find_named(const std::vector<std::string>& names, std::string_view name);

// A few names close to `name`, closest first, quoted and comma-separated:
// a plug-in may have hundreds.
std::string close_names(const std::vector<std::string>& names, std::string_view name);

// The one of `words` that `typed` most likely meant, for "did you mean":
// the nearest by single-byte edits, ASCII case ignored, when it is near
// enough to be a slip (a third of the longer word's bytes at most, one at
// least); the first of equally near ones. Empty when none is.
std::optional<std::string> closest_match(const std::vector<std::string>& words, std::string_view typed);

// The names of the capability bits set in `flags` ("mono_ok",
// "replacing_ok", ...), lowest bit first; a bit without a name shows as its
// hexadecimal value ("0x01").
std::vector<std::string> flag_names(std::int32_t flags);

}  // namespace sbhost
