// JSON as the tool writes it: keys in the order written, texts as UTF-8,
// floats with the fewest digits that read back as the same float.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace sbhost {

using Json = nlohmann::ordered_json;

// A float as JSON: null for what JSON cannot hold (NaN, infinity).
Json json_float(float value);

// A plug-in's text as a JSON string, read as host text: see as_utf8.
Json json_text(const std::string& text);

// A file's name as JSON. A name is bytes, not text: one that is valid UTF-8
// is the JSON string of it; any other is an object that names the file
// exactly, {"text": the name with U+FFFD for each byte outside UTF-8, for
// people, "bytes": every byte of the name in hexadecimal, for scripts}.
Json json_path(const std::string& path);

// The document, indented, with a final newline.
std::string json_document(const Json& document);

}  // namespace sbhost
