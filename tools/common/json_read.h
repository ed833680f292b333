// Reading a JSON document that a user wrote (an automation file, a state
// file) by one set of rules: a regular file of bounded size, bounded
// nesting, no key twice in an object, every key known, and messages that
// name the file and the key.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sbhost {

// The form needs a few levels; a file nested much deeper is built to break
// parsers, not to be read.
constexpr int MAX_JSON_DEPTH = 64;

// A JSON value for a message: as written when short, else its kind, its
// size and its start.
std::string json_shown(const nlohmann::json& value);

// Throws Failure naming `context` unless `object` is an object whose keys
// are all `known`: a misspelt key is an error rather than a setting that
// silently does not happen.
void check_keys(const nlohmann::json& object, std::initializer_list<std::string_view> known,
                const std::string& context);

// The value of `key`; throws Failure naming `context` when it is missing.
const nlohmann::json& required(const nlohmann::json& object, const char* key, const std::string& context);

// The document in `text`; throws Failure naming `source` when it is not
// JSON, is nested deeper than MAX_JSON_DEPTH or has a key twice in one
// object (which the library would take as the last one).
nlohmann::json parse_json_document(std::string_view text, const std::string& source);

// The whole of the regular file `path`, at most `max_bytes` long; `what`
// names it in messages ("--automation file"), `kind` in the size limit's
// ("an automation file"). Throws Failure.
std::string read_bounded_file(const std::string& path, const std::string& what, const std::string& kind,
                              std::int64_t max_bytes);

}  // namespace sbhost
