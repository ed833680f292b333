#include "tools/render/automation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "tools/common/failure.h"
#include "tools/common/json_read.h"
#include "tools/common/number.h"
#include "tools/common/text.h"

namespace sbhost {

namespace {

using nlohmann::json;

// Room for hundreds of thousands of points; more is no automation a user
// wrote, and the file is read whole.
constexpr std::int64_t MAX_FILE_BYTES = std::int64_t{16} << 20;

TimeRequest parse_time(std::string_view text, const std::string& context) {
  const std::string_view time = trim_blanks(text);
  TimeRequest request{std::string(time)};
  const auto not_a_time = [&] {
    return Failure(fmt::format(R"({}: time "{}" is not seconds or frames with an "f" suffix)", context, time));
  };
  if (time.empty()) {
    throw not_a_time();
  }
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
  if (request.seconds < 0.0) {
    throw Failure(fmt::format(R"({}: time "{}" is negative)", context, time));
  }
  return request;
}

std::optional<Interpolation> interpolation_named(std::string_view name) {
  if (name == "linear") {
    return Interpolation::LINEAR;
  }
  if (name == "step") {
    return Interpolation::STEP;
  }
  return std::nullopt;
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
  if (const auto found = lane.find("interpolation"); found != lane.end()) {
    const std::optional<Interpolation> interpolation =
        found->is_string() ? interpolation_named(found->get<std::string>()) : std::nullopt;
    if (!interpolation) {
      throw Failure(fmt::format(R"({}: interpolation {} is not "linear" or "step")", context, json_shown(*found)));
    }
    request.interpolation = *interpolation;
  }
  const json& points = required(lane, "points", context);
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

std::int64_t to_frame(const TimeRequest& time, int rate, const std::string& context) {
  if (time.in_frames) {
    return time.frames;
  }
  const double frame = std::round(time.seconds * rate);
  // Far beyond any input; keeps the conversion defined.
  constexpr double LATEST = 0x1p62;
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
  return std::upper_bound(lane.points.begin(), lane.points.end(), frame,
                          [](std::int64_t f, const Point& point) { return f < point.frame; });
}

// The first frame after `frame` at which the value that `lane` sends can
// differ from its value at `frame`.
std::int64_t next_change(const Lane& lane, std::int64_t frame) {
  const auto after = point_after(lane, frame);
  if (after == lane.points.end()) {
    return NO_FRAME;
  }
  if (after == lane.points.begin() || lane.interpolation == Interpolation::STEP) {
    return after->frame;
  }
  const Point& from = *std::prev(after);
  if (std::bit_cast<std::uint32_t>(from.value) == std::bit_cast<std::uint32_t>(after->value)) {
    return after->frame;
  }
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

LaneRequest parse_automate(const std::string& text) {
  const std::string context = fmt::format(R"(--automate "{}")", text);
  const auto equals = text.rfind('=');
  const std::string_view name = trim_blanks(std::string_view(text).substr(0, equals == std::string::npos ? 0 : equals));
  if (name.empty()) {
    throw Failure(context + " is not PARAM=TIME:VALUE[,TIME:VALUE]...");
  }
  LaneRequest request{context, std::string(name), Interpolation::LINEAR, {}};
  std::vector<std::string_view> items = split(std::string_view(text).substr(equals + 1), ',');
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

AutomationRequest parse_automation_json(std::string_view text, const std::string& source) {
  // The parser takes a zero byte for the end of the text and would
  // ignore whatever follows it.
  if (const auto zero = text.find('\0'); zero != std::string_view::npos) {
    throw Failure(fmt::format("{}: not valid JSON: a zero byte at byte {} of {}", source, zero + 1, text.size()));
  }
  try {
    return read_document(parse_json_document(text, source), source);
  } catch (const json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " prefix. Only
    // the parser's errors should come here; any other still names the file.
    const std::string_view message = e.what();
    const auto bracket = message.find("] ");
    throw Failure(fmt::format("{}: {}: {}", source, e.id / 100 == 1 ? "not valid JSON" : "cannot read the moves",
                              bracket == std::string_view::npos ? message : message.substr(bracket + 2)));
  }
}

AutomationRequest read_automation_file(const std::string& path) {
  return parse_automation_json(read_bounded_file(path, "--automation file", "an automation file", MAX_FILE_BYTES),
                               path);
}

Automation resolve_automation(const AutomationRequest& request, int rate, std::int64_t end_frame, const Names& names) {
  Automation automation;
  for (const LaneRequest& lane_request : request.lanes) {
    Lane lane{
        lane_request.source, names.param(lane_request.param, lane_request.source), lane_request.interpolation, {}};
    for (const Lane& other : automation.lanes) {
      if (other.index == lane.index) {
        throw Failure(
            fmt::format("{}: parameter {} is automated already by {}", lane.source, lane.index, other.source));
      }
    }
    const TimeRequest* past_end = nullptr;
    for (std::size_t i = 0; i < lane_request.points.size(); ++i) {
      const PointRequest& point = lane_request.points[i];
      const std::int64_t frame = to_frame(point.time, rate, lane.source);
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

float lane_value(const Lane& lane, std::int64_t frame) {
  const auto after = point_after(lane, frame);
  if (after == lane.points.begin()) {
    return after->value;
  }
  const Point& from = *std::prev(after);
  if (after == lane.points.end() || lane.interpolation == Interpolation::STEP) {
    return from.value;
  }
  const double fraction = static_cast<double>(frame - from.frame) / static_cast<double>(after->frame - from.frame);
  const double from_value = from.value;
  return static_cast<float>(from_value + (static_cast<double>(after->value) - from_value) * fraction);
}

Schedule::Schedule(const Automation& automation, std::int64_t end)
    : program_change_(automation.program_change), end_(end) {
  for (const Lane& lane : automation.lanes) {
    states_.push_back({&lane, 0, std::nullopt});
  }
  find_pending();
}

std::vector<Send> Schedule::take() {
  std::vector<Send> due = std::move(pending_);
  find_pending();
  return due;
}

void Schedule::find_pending() {
  for (;;) {
    std::int64_t frame = program_change_ ? program_change_->frame : NO_FRAME;
    for (const LaneState& state : states_) {
      frame = std::min(frame, state.next);
    }
    pending_.clear();
    if (frame >= end_) {
      pending_frame_ = NO_FRAME;
      return;
    }
    pending_frame_ = frame;
    // A program change sets every parameter, so every lane sends anew.
    const bool program_changes = program_change_ && program_change_->frame == frame;
    if (program_changes) {
      pending_.push_back({Send::Kind::PROGRAM, program_change_->program});
      program_change_.reset();
    }
    for (LaneState& state : states_) {
      if (!program_changes && state.next != frame) {
        continue;
      }
      const float value = lane_value(*state.lane, frame);
      if (program_changes || !state.sent ||
          std::bit_cast<std::uint32_t>(*state.sent) != std::bit_cast<std::uint32_t>(value)) {
        pending_.push_back({Send::Kind::PARAM, state.lane->index, value});
        state.sent = value;
      }
      if (state.next == frame) {
        state.next = next_change(*state.lane, frame);
      }
    }
    if (!pending_.empty()) {
      return;
    }
  }
}

void for_each_piece(Schedule& schedule, std::int64_t start, std::int32_t frames,
                    const std::function<void(const Send&)>& send,
                    const std::function<void(std::int32_t offset, std::int32_t count)>& process) {
  std::int32_t offset = 0;
  while (offset < frames) {
    while (schedule.next_frame() <= start + offset) {
      for (const Send& due : schedule.take()) {
        send(due);
      }
    }
    const std::int64_t until = schedule.next_frame() - start;
    const std::int32_t end = until < frames ? static_cast<std::int32_t>(until) : frames;
    process(offset, end - offset);
    offset = end;
  }
}

}  // namespace sbhost
