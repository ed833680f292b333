// Texts as the tool handles them: what plug-ins write (any bytes), what
// users type (names in any case, with blanks), and what the tool prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sbhost {

// `text` without leading and trailing blanks.
std::string_view trim_blanks(std::string_view text);

// `text` with ASCII capitals made small; other bytes as they are.
std::string fold_ascii(std::string_view text);

// Whether two names are the same without leading and trailing blanks and
// ignoring ASCII case (" Sin Mix" and "sin mix").
bool same_name(std::string_view a, std::string_view b);

// "1 frame", "2 frames": the count, the word and the ending for one or for
// any other count ("librar" with "y" and "ies").
std::string plural(std::int64_t count, std::string_view word, std::string_view one = "", std::string_view many = "s");

// The pieces of `text` between the separators, empty ones included.
std::vector<std::string_view> split(std::string_view text, char separator);

// A plug-in's text as UTF-8, fit for a terminal or JSON: unchanged when it
// is valid UTF-8, else each byte taken as the Latin-1 character of that
// number.
std::string as_utf8(std::string_view bytes);

// A file's name as UTF-8 from which its bytes can be read back exactly:
// each byte that is not part of a UTF-8 character as the four characters
// \xHH, and each backslash as two. A name that is UTF-8 and has no
// backslash is unchanged.
std::string escaped_name(std::string_view bytes);

// The bytes of a name written by escaped_name(): \\ a backslash, \xHH that
// byte; any other text as it is.
std::string name_bytes(std::string_view text);

// As a plug-in's text is shown on a terminal: blanks off, as UTF-8, control
// characters escaped (see printable()).
std::string shown(std::string_view bytes);

// The four characters of a four-character code, first character from the
// most significant byte; bytes that are not printable ASCII show as '?'.
std::string four_char_text(std::int32_t code);

// A four-character code as eight hexadecimal digits ("0x52763532").
std::string hex_code(std::int32_t code);

// Messages for the terminal are one line each, whatever they quote: a
// user's argument, a file's contents or a plug-in's text may hold control
// characters (a terminal obeys escape sequences) and may be megabytes long.
// How much of a quoted value a message shows, and how long a whole message
// may grow before its middle is cut.
constexpr std::size_t SHOWN_VALUE_BYTES = 60;
constexpr std::size_t MESSAGE_BYTES = 480;

// `text` with control characters and bytes that are not UTF-8 escaped as C
// writes them (\n, \x1b), cut after `limit` bytes with "…" (npos: never).
std::string printable(std::string_view text, std::size_t limit = SHOWN_VALUE_BYTES);

// A whole message as one readable line: escaped, and cut in the middle when
// longer than MESSAGE_BYTES, so that its start and its reason both show.
std::string one_line(std::string_view message);

// `line` without the blanks at its end.
std::string without_trailing_blanks(const std::string& line);

// A table's rows as lines for the terminal: each column as wide as its
// widest cell, columns 0 and 2 (an index and a value) lined up on the right
// and the others on the left, each line led by `indent`.
std::vector<std::string> table_lines(const std::vector<std::vector<std::string>>& rows, std::string_view indent);

}  // namespace sbhost
