/*
 * Turns moves written as flags or JSON into lanes of points in frames, and those into a stream of
 * values to send between pieces of audio. Both written forms end in the same request types and
 * share the time and value parsers, so a number reads alike in either. Resolving comes next: it
 * turns times into frames, turns names into indexes and checks the order of points, which the lane
 * functions then rely on. A schedule built on the result keeps one pending frame with its sends;
 * taking them makes it search for the next. The block cutter drives that schedule and must be
 * given blocks in ascending order, since the schedule only moves forward.
 */
#include "tools/render/automation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <set>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "tools/common/failure.h"
#include "tools/common/file_kind.h"
#include "tools/common/number.h"
#include "tools/common/text.h"

namespace sbhost {

namespace {

using nlohmann::json;

// The form needs five levels; a file nested much deeper is built to break
// parsers, not to move parameters.
constexpr int MAX_DEPTH = 64;
// Room for hundreds of thousands of points; more is no automation a user
// wrote, and the file is read whole.
constexpr std::int64_t MAX_FILE_BYTES = std::int64_t{16} << 20;

// A JSON value for a message: as written when short, else its kind, its
// size and its start.
std::string json_shown(const json& value) {
  // Bytes that are not UTF-8 are replaced here; the default handler would throw a library
  // exception while the message about the real error is being built.
  const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() <= SHOWN_VALUE_BYTES) {
    return printable(text);
  }
  // The size given is that of the text itself, without the quotes and escapes that the dump adds.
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

// Keeps the trimmed text in the request, so that later messages about order or the end of the
// audio can quote the time as written. Only one of frames and seconds is filled, and in_frames
// says which.
TimeRequest parse_time(std::string_view text, const std::string& context) {
  const std::string_view time = trim_blanks(text);
  TimeRequest request{std::string(time)};
  const auto not_a_time = [&] {
    return Failure(fmt::format(R"({}: time "{}" is not seconds or frames with an "f" suffix)", context, time));
  };
  if (time.empty()) {
    throw not_a_time();
  }
  // The suffix decides the unit: "22050f" is cut to "22050" and read as a whole 64-bit count from
  // 0 up, so no rate is needed for it later.
  if (time.back() == 'f') {
    const std::optional<std::int64_t> frames =
        parse_number<std::int64_t>(time.substr(0, time.size() - 1), 0, std::numeric_limits<std::int64_t>::max());
    if (!frames) {
      throw not_a_time();
    }
    request.frames = *frames;
    request.in_frames = true;
    return request;
  }
  const NumberRead<double> seconds = read_number<double>(time);
  if (seconds.error != NumberError::NONE) {
    throw not_a_time();
  }
  request.seconds = seconds.value;
  // A separate message from the one above, as the text is a number but lies before the start.
  // Minus zero passes and becomes frame 0.
  if (request.seconds < 0.0) {
    throw Failure(fmt::format(R"({}: time "{}" is negative)", context, time));
  }
  return request;
}

// The match is exact, case included. No match is not yet an error: the flag form then takes the
// item as its first point, while the JSON form refuses it.
std::optional<Interpolation> interpolation_named(std::string_view name) {
  if (name == "linear") {
    return Interpolation::LINEAR;
  }
  if (name == "step") {
    return Interpolation::STEP;
  }
  return std::nullopt;
}

// The JSON form is checked key by key, so that a misspelt key is an error
// rather than a move that silently does not happen.
void check_keys(const json& object, std::initializer_list<std::string_view> known, const std::string& context) {
  // Comes first because the library would also iterate a list, giving its indexes as keys. Callers
  // may look keys up freely once this has passed.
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

// The reference points into `object`, so it lasts only as long as the document does. A key whose
// value is null counts as present and is left to the caller's type check.
const json& required(const json& object, const char* key, const std::string& context) {
  const auto found = object.find(key);
  if (found == object.end()) {
    throw Failure(fmt::format(R"({}: "{}" is missing)", context, key));
  }
  return *found;
}

TimeRequest json_time(const json& time, const std::string& context) {
  if (time.is_string()) {
    return parse_time(time.get<std::string>(), context);
  }
  if (time.is_number()) {
    // The shortest text of the number is the text the user wrote, so that
    // both forms read a time alike.
    return parse_time(time.dump(), context);
  }
  throw Failure(fmt::format("{}: time {} is not seconds or frames with an \"f\" suffix", context, json_shown(time)));
}

// A name or an index, as the command line takes it.
std::string json_name(const json& name, const char* what, const std::string& context) {
  // An index becomes text, 2 giving "2", so that names and indexes go through the same lookup when
  // resolved. A number such as 2.0 is no integer to the library and is refused.
  if (name.is_string()) {
    return name.get<std::string>();
  }
  if (name.is_number_integer()) {
    return name.dump();
  }
  throw Failure(fmt::format("{}: {} {} is not a name or an index", context, what, json_shown(name)));
}

LaneRequest json_lane(const json& lane, const std::string& context) {
  check_keys(lane, {"parameter", "interpolation", "points"}, context);
  LaneRequest request{
      context, json_name(required(lane, "parameter", context), "parameter", context), Interpolation::LINEAR, {}};
  // Without the key the lane stays linear. With it, anything but the two known texts is an error,
  // null included.
  if (const auto found = lane.find("interpolation"); found != lane.end()) {
    const std::optional<Interpolation> interpolation =
        found->is_string() ? interpolation_named(found->get<std::string>()) : std::nullopt;
    if (!interpolation) {
      throw Failure(fmt::format(R"({}: interpolation {} is not "linear" or "step")", context, json_shown(*found)));
    }
    request.interpolation = *interpolation;
  }
  const json& points = required(lane, "points", context);
  // An empty list is refused because lane_value reads the first point without checking that there
  // is one.
  if (!points.is_array() || points.empty()) {
    throw Failure(fmt::format("{}: \"points\" is not a list of points", context));
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::string where = fmt::format("{}.points[{}]", context, i);
    check_keys(points[i], {"time", "value"}, where);
    const json& value = required(points[i], "value", where);
    if (!value.is_number()) {
      throw Failure(fmt::format("{}: value {} is not a number", where, json_shown(value)));
    }
    // Through the number's shortest text, as the flag form reads it, so that
    // both round to the same 32-bit float.
    request.points.push_back({json_time(required(points[i], "time", where), where), parse_value(value.dump(), where)});
  }
  return request;
}

// Seconds round to the nearest frame, halves away from zero: 1.5 s at 48000 is frame 72000, and
// 0.00001 s is 0.48, so frame 0. Times given in frames pass through whatever the rate.
std::int64_t to_frame(const TimeRequest& time, int rate, const std::string& context) {
  if (time.in_frames) {
    return time.frames;
  }
  const double frame = std::round(time.seconds * rate);
  // Far beyond any input; keeps the conversion defined.
  constexpr double LATEST = 0x1p62;
  // Checked while still a double, as converting one that does not fit 64 bits is undefined. 2^62
  // leaves room below NO_FRAME, and an infinite product is caught too.
  if (frame >= LATEST) {
    throw Failure(fmt::format(R"({}: time "{}" is beyond any input)", context, time.text));
  }
  return static_cast<std::int64_t>(frame);
}

std::string past_end_warning(const std::string& source, const TimeRequest& time, std::int64_t end_frame, int rate) {
  return fmt::format(R"({}: the point at "{}" is past the end of the audio ({:.3f} s) and is never reached)", source,
                     time.text, static_cast<double>(end_frame) / rate);
}

// The first point after `frame`.
std::vector<Point>::const_iterator point_after(const Lane& lane, std::int64_t frame) {
  // Needs the points sorted by frame. A point exactly at `frame` is not after it: with points at 0
  // and 100, frame 99 finds the second and frame 100 finds the end.
  return std::upper_bound(lane.points.begin(), lane.points.end(), frame,
                          [](std::int64_t f, const Point& point) { return f < point.frame; });
}

// The first frame after `frame` at which the value that `lane` sends can
// differ from its value at `frame`.
std::int64_t next_change(const Lane& lane, std::int64_t frame) {
  // The result is always greater than `frame`, which is what lets the schedule's search advance.
  // Past the last point the value is fixed for good.
  const auto after = point_after(lane, frame);
  if (after == lane.points.end()) {
    return NO_FRAME;
  }
  // Before the first point, and between the points of a step lane, the value holds until the next
  // point.
  if (after == lane.points.begin() || lane.interpolation == Interpolation::STEP) {
    return after->frame;
  }
  const Point& from = *std::prev(after);
  // A flat stretch needs no stops at the multiples in between. Comparing bits keeps 0.0 and -0.0
  // apart, as the schedule does when it compares values.
  if (std::bit_cast<std::uint32_t>(from.value) == std::bit_cast<std::uint32_t>(after->value)) {
    return after->frame;
  }
  // The next multiple of 32 or the next point, whichever is nearer: from frame 40 the multiple is
  // (40 / 32 + 1) * 32 = 64, but a point at 50 wins. From 64 itself it is 96.
  return std::min(after->frame, (frame / RAMP_FRAMES + 1) * RAMP_FRAMES);
}

}  // namespace

float parse_value(std::string_view text, const std::string& context) {
  const std::string shown_text(trim_blanks(text));
  const NumberRead<float> value = read_number<float>(text);
  if (value.error == NumberError::OUT_OF_RANGE) {
    throw Failure(fmt::format(R"({}: "{}" is beyond the range of a 32-bit float)", context, shown_text));
  }
  if (value.error != NumberError::NONE) {
    throw Failure(fmt::format(R"({}: "{}" is not a number)", context, shown_text));
  }
  return value.value;
}

// The name ends at the last '=', so a title may hold one itself: "a=b=0:1" names "a=b" with the
// point 0:1.
LaneRequest parse_automate(const std::string& text) {
  const std::string context = fmt::format(R"(--automate "{}")", text);
  const auto equals = text.rfind('=');
  // Without any '=' the name comes out empty and is refused below, so `equals + 1` further down
  // never starts from npos.
  const std::string_view name = trim_blanks(std::string_view(text).substr(0, equals == std::string::npos ? 0 : equals));
  if (name.empty()) {
    throw Failure(context + " is not PARAM=TIME:VALUE[,TIME:VALUE]...");
  }
  LaneRequest request{context, std::string(name), Interpolation::LINEAR, {}};
  std::vector<std::string_view> items = split(std::string_view(text).substr(equals + 1), ',');
  // An interpolation word is optional and counts only as the first item: "mix=step,0:0,1:1" drops
  // "step" and leaves two points. Reading front() relies on split giving at least one item.
  if (const std::optional<Interpolation> interpolation = interpolation_named(trim_blanks(items.front()))) {
    request.interpolation = *interpolation;
    items.erase(items.begin());
  }
  if (items.empty()) {
    throw Failure(context + " has no TIME:VALUE points");
  }
  for (const std::string_view item : items) {
    const auto colon = item.find(':');
    if (colon == std::string_view::npos) {
      throw Failure(fmt::format(R"({}: "{}" is not TIME:VALUE)", context, trim_blanks(item)));
    }
    request.points.push_back(
        {parse_time(item.substr(0, colon), context), parse_value(item.substr(colon + 1), context)});
  }
  return request;
}

namespace {

// The document, refused when nested too deep or when an object has a key
// twice (which the library would take as the last one).
json parse_document(std::string_view text, const std::string& source) {
  // A stack, innermost object last. Each object has its own set, so the same key in two points of
  // a list is no duplicate. Lists push nothing.
  std::vector<std::set<std::string>> keys;  // of each object open
  const json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
    // Throwing from the callback ends the parse at once, before the rest of the document is built.
    if (depth > MAX_DEPTH) {
      throw Failure(fmt::format("{}: nested deeper than {} levels", source, MAX_DEPTH));
    }
    if (event == json::parse_event_t::object_start) {
      keys.emplace_back();
    } else if (event == json::parse_event_t::object_end && !keys.empty()) {
      // insert() reports false in `second` when the key was there already, as for the second
      // "time" in {"time": 0, "time": 1}.
      keys.pop_back();
    } else if (event == json::parse_event_t::key && !keys.empty() &&
               !keys.back().insert(parsed.get<std::string>()).second) {
      throw Failure(
          fmt::format(R"({}: the key "{}" appears twice in one object)", source, printable(parsed.get<std::string>())));
    }
    // True keeps the value; false would make the library drop it from the document.
    return true;
  };
  return json::parse(text, check);
}

// Both keys are optional: an empty object gives a request with no lanes and no program change.
AutomationRequest read_document(const json& document, const std::string& source) {
  check_keys(document, {"parameters", "program"}, source);
  AutomationRequest request;
  if (const auto lanes = document.find("parameters"); lanes != document.end()) {
    if (!lanes->is_array()) {
      throw Failure(fmt::format("{}: \"parameters\" is not a list", source));
    }
    for (std::size_t i = 0; i < lanes->size(); ++i) {
      request.lanes.push_back(json_lane((*lanes)[i], fmt::format("{}: parameters[{}]", source, i)));
    }
  }
  if (const auto change = document.find("program"); change != document.end()) {
    const std::string context = source + ": program";
    check_keys(*change, {"time", "program"}, context);
    request.program_change =
        ProgramChangeRequest{context, json_name(required(*change, "program", context), "program", context),
                             json_time(required(*change, "time", context), context)};
  }
  return request;
}

}  // namespace

// Only the library's exceptions are reworded here. Failures thrown by the checks already name the
// source and pass through unchanged.
AutomationRequest parse_automation_json(std::string_view text, const std::string& source) {
  try {
    return read_document(parse_document(text, source), source);
  } catch (const json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " prefix. Only
    // the parser's errors should come here; any other still names the file.
    const std::string_view message = e.what();
    const auto bracket = message.find("] ");
    // The library numbers its parse errors from 101, so 101 / 100 is 1, while a type error such as
    // 302 gives 3.
    throw Failure(fmt::format("{}: {}: {}", source, e.id / 100 == 1 ? "not valid JSON" : "cannot read the moves",
                              bracket == std::string_view::npos ? message : message.substr(bracket + 2)));
  }
}

AutomationRequest read_automation_file(const std::string& path) {
  const std::string what = "--automation file";
  if (!require_regular_file(path, what)) {
    throw Failure(fmt::format("cannot read {} {}: it does not exist", what, path));
  }
  // The path may have changed since the check above. With O_NONBLOCK, opening a pipe that has no
  // writer returns at once instead of waiting for one.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    // Copied before close(), which may overwrite errno.
    const std::string reason = std::strerror(errno);
    if (fd >= 0) {
      close(fd);
    }
    throw Failure(fmt::format("cannot read {} {}: {}", what, path, reason));
  }
  std::string text;
  ssize_t got = 0;
  // A file already over the limit is not read at all; `got` stays 0 and the size check below
  // reports it.
  if (info.st_size <= MAX_FILE_BYTES) {
    std::array<char, 65536> buffer{};
    // One byte past the limit shows a file that grew meanwhile.
    while (static_cast<std::int64_t>(text.size()) <= MAX_FILE_BYTES &&
           (got = read(fd, buffer.data(), buffer.size())) != 0) {
      // A signal interrupted the read before any data came; nothing is lost by trying again.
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
  // The larger of the two, since either can show the excess: the size from fstat when reading was
  // skipped, or the bytes read when the file grew afterwards.
  const auto size = std::max<std::int64_t>(info.st_size, static_cast<std::int64_t>(text.size()));
  if (size > MAX_FILE_BYTES) {
    throw Failure(fmt::format("{} {} has {} bytes; an automation file may have at most {} MiB", what, path, size,
                              MAX_FILE_BYTES >> 20));
  }
  if (got < 0) {
    throw Failure(fmt::format("cannot read {} {}: {}", what, path, reason));
  }
  // A JSON reader may stop at a zero byte and take what follows for
  // nothing: such a file is not the text it seems.
  if (const auto zero = text.find('\0'); zero != std::string::npos) {
    throw Failure(fmt::format("{} {} has a zero byte at byte {}; it is not JSON text", what, path, zero));
  }
  return parse_automation_json(text, path);
}

// Works lane by lane and stops at the first error; points past the end only add warnings and stay
// in the lane, because a ramp towards such a point still shapes the audio before it.
Automation resolve_automation(const AutomationRequest& request, int rate, std::int64_t end_frame, const Names& names) {
  Automation automation;
  for (const LaneRequest& lane_request : request.lanes) {
    Lane lane{
        lane_request.source, names.param(lane_request.param, lane_request.source), lane_request.interpolation, {}};
    // Compared by resolved index, not by text, so a parameter given once by title and once by
    // number is still found.
    for (const Lane& other : automation.lanes) {
      if (other.index == lane.index) {
        throw Failure(
            fmt::format("{}: parameter {} is automated already by {}", lane.source, lane.index, other.source));
      }
    }
    // Times increase, so every point after the first late one is late as well; one warning per
    // lane, naming that first one, is enough.
    const TimeRequest* past_end = nullptr;
    for (std::size_t i = 0; i < lane_request.points.size(); ++i) {
      const PointRequest& point = lane_request.points[i];
      const std::int64_t frame = to_frame(point.time, rate, lane.source);
      // Compared after rounding, so two different times that fall on one frame are refused: at
      // 48000, "0" and "0.00001" are both frame 0. This also lets seconds and frames be mixed in
      // one lane.
      if (i > 0 && frame <= lane.points.back().frame) {
        throw Failure(fmt::format(R"({}: times do not increase: "{}" (frame {}) after "{}" (frame {}))", lane.source,
                                  point.time.text, frame, lane_request.points[i - 1].time.text,
                                  lane.points.back().frame));
      }
      if (frame > end_frame && past_end == nullptr) {
        past_end = &point.time;
      }
      lane.points.push_back({frame, point.value});
    }
    if (past_end != nullptr) {
      automation.warnings.push_back(past_end_warning(lane.source, *past_end, end_frame, rate));
    }
    automation.lanes.push_back(std::move(lane));
  }
  if (request.program_change) {
    const ProgramChangeRequest& change = *request.program_change;
    const std::int64_t frame = to_frame(change.time, rate, change.source);
    if (frame > end_frame) {
      automation.warnings.push_back(past_end_warning(change.source, change.time, end_frame, rate));
    }
    automation.program_change = ProgramChange{change.source, frame, names.program(change.program, change.source)};
  }
  return automation;
}

// From 0.0 at frame 0 to 1.0 at frame 100, a linear lane gives 0.32 at frame 32, and a step lane
// still 0.0.
float lane_value(const Lane& lane, std::int64_t frame) {
  const auto after = point_after(lane, frame);
  if (after == lane.points.begin()) {
    return after->value;
  }
  const Point& from = *std::prev(after);
  if (after == lane.points.end() || lane.interpolation == Interpolation::STEP) {
    return from.value;
  }
  // The divisor cannot be zero, as frames strictly increase. The sum is done in double and rounded
  // to float once, at the end.
  const double fraction = static_cast<double>(frame - from.frame) / static_cast<double>(after->frame - from.frame);
  const double from_value = from.value;
  return static_cast<float>(from_value + (static_cast<double>(after->value) - from_value) * fraction);
}

// Each lane starts with its next frame at 0 and nothing sent, which makes all of them due at frame
// 0. The states point into `automation.lanes`; the program change is copied, since it is cleared
// once used. The first search runs here so that next_frame() is valid before any take().
Schedule::Schedule(const Automation& automation, std::int64_t end)
    : program_change_(automation.program_change), end_(end) {
  for (const Lane& lane : automation.lanes) {
    states_.push_back({&lane, 0, std::nullopt});
  }
  find_pending();
}

// Moves the current sends out before the search refills the list. Once nothing is left, it returns
// an empty list and next_frame() stays NO_FRAME.
std::vector<Send> Schedule::take() {
  std::vector<Send> due = std::move(pending_);
  find_pending();
  return due;
}

// Finds the earliest frame at which anything may change, collects the sends there and advances the
// lanes concerned. A frame that yields no send is skipped, so a pending frame always has at least
// one.
void Schedule::find_pending() {
  for (;;) {
    std::int64_t frame = program_change_ ? program_change_->frame : NO_FRAME;
    for (const LaneState& state : states_) {
      frame = std::min(frame, state.next);
    }
    pending_.clear();
    // Also ends the search when no lane or program change has a frame left, as NO_FRAME is the
    // largest value and so never below the end.
    if (frame >= end_) {
      pending_frame_ = NO_FRAME;
      return;
    }
    pending_frame_ = frame;
    // A program change sets every parameter, so every lane sends anew.
    const bool program_changes = program_change_ && program_change_->frame == frame;
    // The flag above was taken beforehand because the reset clears what it was computed from.
    // Without the reset the same frame would be found again on every pass.
    if (program_changes) {
      pending_.push_back({Send::Kind::PROGRAM, program_change_->program});
      program_change_.reset();
    }
    for (LaneState& state : states_) {
      // With a program change, lanes that are not due themselves are handled too and send the
      // value they have at this frame, even one equal to their last.
      if (!program_changes && state.next != frame) {
        continue;
      }
      const float value = lane_value(*state.lane, frame);
      if (program_changes || !state.sent ||
          std::bit_cast<std::uint32_t>(*state.sent) != std::bit_cast<std::uint32_t>(value)) {
        pending_.push_back({Send::Kind::PARAM, state.lane->index, value});
        state.sent = value;
      }
      // A lane handled only because of the program change keeps its own next frame, which still
      // lies ahead.
      if (state.next == frame) {
        state.next = next_change(*state.lane, frame);
      }
    }
    // Empty when each due lane came to the value it had sent last, for instance at a second point
    // equal to the first. The loop then goes on to the next candidate frame.
    if (!pending_.empty()) {
      return;
    }
  }
}

// For a block of 256 frames starting at 512 with a value due at 544, it processes offset 0 with 32
// frames, sends the value, then processes offset 32 with 224. A block of no frames sends nothing.
void for_each_piece(Schedule& schedule, std::int64_t start, std::int32_t frames,
                    const std::function<void(const Send&)>& send,
                    const std::function<void(std::int32_t offset, std::int32_t count)>& process) {
  std::int32_t offset = 0;
  while (offset < frames) {
    // Less than or equal, so that anything due earlier than this piece is also sent before it.
    // Each take() moves next_frame() forward, which ends the loop.
    while (schedule.next_frame() <= start + offset) {
      for (const Send& due : schedule.take()) {
        send(due);
      }
    }
    // Compared with the block length in 64 bits before narrowing, as next_frame() may be NO_FRAME.
    // The loop above left it beyond start + offset, so every piece has at least one frame.
    const std::int64_t until = schedule.next_frame() - start;
    const std::int32_t end = until < frames ? static_cast<std::int32_t>(until) : frames;
    process(offset, end - offset);
    offset = end;
  }
}

}  // namespace sbhost
