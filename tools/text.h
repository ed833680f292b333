// Texts as the tool handles them: what plug-ins write (any bytes), what
// users type (names in any case, with blanks), and what the tool prints.
#pragma once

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

// As a plug-in's text is shown: blanks off, as UTF-8.
std::string shown(std::string_view bytes);

// The four characters of a four-character code, first character from the
// most significant byte; bytes that are not printable ASCII show as '?'.
std::string four_char_text(std::int32_t code);

// A four-character code as eight hexadecimal digits ("0x52763532").
std::string hex_code(std::int32_t code);

}  // namespace sbhost
