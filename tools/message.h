// Messages for the terminal: one line each, whatever they quote. A user's
// argument, a file's contents or a plug-in's text may hold control
// characters (a terminal obeys escape sequences) and may be megabytes long.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sbhost {

// How much of a quoted value a message shows.
constexpr std::size_t SHOWN_VALUE_BYTES = 60;
// How long a whole message may grow before its middle is cut.
constexpr std::size_t MESSAGE_BYTES = 480;

// `text` with control characters and bytes that are not UTF-8 escaped as C
// writes them (\n, \x1b), cut after `limit` bytes with "…".
std::string printable(std::string_view text, std::size_t limit = SHOWN_VALUE_BYTES);

// A whole message as one readable line: escaped, and cut in the middle when
// longer than MESSAGE_BYTES, so that its start and its reason both show.
std::string one_line(std::string_view message);

// "sbhost: warning: ..." and "sbhost: note: ..." on standard error.
void warn(std::string_view message);
void note(std::string_view message);

}  // namespace sbhost
