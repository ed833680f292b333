/*
 * Takes a user's JSON file from disk to a parsed value and helps to check its parts.
 * read_bounded_file supplies the text, parse_json_document parses it while a callback enforces
 * depth and unique keys, and check_keys and required then examine single objects. Problems surface
 * as a Failure that begins with or contains the name the caller passed in, so callers need no
 * handling of the library's parse errors.
 */
#include "tools/common/json_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include <fmt/core.h>

#include "tools/common/failure.h"
#include "tools/common/file_kind.h"
#include "tools/common/text.h"

namespace sbhost {

using nlohmann::json;

std::string json_shown(const json& value) {
  // The replace handler puts U+FFFD for invalid UTF-8; the default one would throw while a message
  // is being built.
  const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() <= SHOWN_VALUE_BYTES) {
    return printable(text);
  }
  if (value.is_string()) {
    const auto& string = value.get_ref<const std::string&>();
    return fmt::format("a text of {} bytes: \"{}\"", string.size(), printable(string));
  }
  if (value.is_array()) {
    return fmt::format("a list of {} items: {}", value.size(), printable(text));
  }
  if (value.is_object()) {
    return fmt::format("an object of {} keys: {}", value.size(), printable(text));
  }
  return printable(text);
}

// Tests for an object first, since items() would also walk a list, with its indices as keys.
void check_keys(const json& object, std::initializer_list<std::string_view> known, const std::string& context) {
  if (!object.is_object()) {
    throw Failure(fmt::format("{}: expected an object, found {}", context, json_shown(object)));
  }
  for (const auto& [key, value] : object.items()) {
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      std::string expected;
      for (const std::string_view name : known) {
        expected += fmt::format("{}\"{}\"", expected.empty() ? "" : ", ", name);
      }
      throw Failure(fmt::format(R"({}: unknown key "{}" (expected {}))", context, printable(key), expected));
    }
  }
}

// The reference leads into `object` and must not outlive it. A key whose value is null counts as
// present.
const json& required(const json& object, const char* key, const std::string& context) {
  const auto found = object.find(key);
  if (found == object.end()) {
    throw Failure(fmt::format(R"({}: "{}" is missing)", context, key));
  }
  return *found;
}

json parse_json_document(std::string_view text, const std::string& source) {
  // One set for each open object, innermost last, so a name may return at another level: {"a":
  // {"a": 1}} passes, while {"a": 1, "a": 2} fails at the second key.
  std::vector<std::set<std::string>> keys;  // of each object open
  const json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth > MAX_JSON_DEPTH) {
      throw Failure(fmt::format("{}: nested deeper than {} levels", source, MAX_JSON_DEPTH));
    }
    if (event == json::parse_event_t::object_start) {
      keys.emplace_back();
    } else if (event == json::parse_event_t::object_end && !keys.empty()) {
      keys.pop_back();
    } else if (event == json::parse_event_t::key && !keys.empty() &&
               !keys.back().insert(parsed.get<std::string>()).second) {
      throw Failure(
          fmt::format(R"({}: the key "{}" appears twice in one object)", source, printable(parsed.get<std::string>())));
    }
    // Keeps the value just parsed; false would drop it from the result.
    return true;
  };
  try {
    // A Failure thrown by the callback is no parse_error, so it passes the catch below with its
    // own message.
    return json::parse(text, check);
  } catch (const json::parse_error& e) {
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    const std::string_view message = e.what();
    const auto bracket = message.find("] ");
    throw Failure(fmt::format("{}: not valid JSON: {}", source,
                              bracket == std::string_view::npos ? message : message.substr(bracket + 2)));
  }
}

std::string read_bounded_file(const std::string& path, const std::string& what, const std::string& kind,
                              std::int64_t max_bytes) {
  if (!require_regular_file(path, what)) {
    throw Failure(fmt::format("cannot read {} {}: it does not exist", what, path));
  }
  // O_NONBLOCK keeps the open from hanging if the name has come to lead to a FIFO since the check
  // above.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    // Taken before close, which may change errno.
    const std::string reason = std::strerror(errno);
    if (fd >= 0) {
      close(fd);
    }
    throw Failure(fmt::format("cannot read {} {}: {}", what, path, reason));
  }
  std::string text;
  ssize_t got = 0;
  // A file already too large is not read at all; its size from fstat is enough for the message
  // below.
  if (info.st_size <= max_bytes) {
    std::array<char, 65536> buffer{};
    // One byte past the limit shows a file that grew meanwhile.
    while (static_cast<std::int64_t>(text.size()) <= max_bytes && (got = read(fd, buffer.data(), buffer.size())) != 0) {
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        break;
      }
      text.append(buffer.data(), static_cast<std::size_t>(got));
    }
  }
  const std::string reason = got < 0 ? std::strerror(errno) : "";
  close(fd);
  // The larger of the two covers both cases: a file too large from the start, with no text read,
  // and one that grew past its first size while being read.
  const auto size = std::max<std::int64_t>(info.st_size, static_cast<std::int64_t>(text.size()));
  // Comes before the read error, so a file over the limit is reported as such even if reading it
  // failed. The limit is shown in whole MiB: 1048576 >> 20 is 1.
  if (size > max_bytes) {
    throw Failure(
        fmt::format("{} {} has {} bytes; {} may have at most {} MiB", what, path, size, kind, max_bytes >> 20));
  }
  if (got < 0) {
    throw Failure(fmt::format("cannot read {} {}: {}", what, path, reason));
  }
  return text;
}

}  // namespace sbhost
