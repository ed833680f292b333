// Parameter moves over a render. What the user writes (--automate flags, an
// --automation JSON file) is parsed into requests first; resolving them
// against the input's rate and the plug-in gives sorted points in frames; a
// Schedule then says which values the host sends before which frame, and
// for_each_piece cuts a block at those frames. The render loop sees only
// the resolved Automation and the Schedule.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sbhost {

// Linear moves send a new value at least every RAMP_FRAMES frames, on frames
// that are multiples of it, so that blocks of a multiple of it are cut only
// where a ramp needs it.
constexpr std::int64_t RAMP_FRAMES = 32;

enum class Interpolation { LINEAR, STEP };

// A time as written: seconds ("1.5"), or frames with an "f" suffix ("22050f").
struct TimeRequest {
  std::string text;
  bool in_frames = false;
  double seconds = 0.0;
  std::int64_t frames = 0;
};

struct PointRequest {
  TimeRequest time;
  float value = 0.0F;
};

struct LaneRequest {
  std::string source;  // where it was written, for messages: --automate "..." or FILE: parameter 2
  std::string param;   // an index or a title, resolved by the render
  Interpolation interpolation = Interpolation::LINEAR;
  std::vector<PointRequest> points;
};

struct ProgramChangeRequest {
  std::string source;
  std::string program;  // an index or a name
  TimeRequest time;
};

struct AutomationRequest {
  std::vector<LaneRequest> lanes;
  std::optional<ProgramChangeRequest> program_change;
};

// The normalised value in `text` (blanks and a leading '+' allowed); throws
// Failure naming `context` when it is no finite 32-bit float.
float parse_value(std::string_view text, const std::string& context);

// PARAM=[step,|linear,]T:V[,T:V]...; throws Failure with a one-line message.
LaneRequest parse_automate(const std::string& text);

// The JSON form, read from a file; `source` names it in messages:
//   {"parameters": [{"parameter": "sin mix", "interpolation": "step",
//                    "points": [{"time": 0, "value": 0}, {"time": "22050f", "value": 1}]}],
//    "program": {"time": 4.5, "program": "Init 3"}}
// A time is a number of seconds or a text as in --automate.
AutomationRequest parse_automation_json(std::string_view text, const std::string& source);
AutomationRequest read_automation_file(const std::string& path);

struct Point {
  std::int64_t frame = 0;
  float value = 0.0F;
};

struct Lane {
  std::string source;
  std::int32_t index = 0;
  Interpolation interpolation = Interpolation::LINEAR;
  std::vector<Point> points;  // at least one, frames strictly increasing
};

struct ProgramChange {
  std::string source;
  std::int64_t frame = 0;
  std::int32_t program = 0;
};

struct Automation {
  std::vector<Lane> lanes;  // one per parameter
  std::optional<ProgramChange> program_change;
  // Points past the end of the audio: allowed, but the user is told.
  std::vector<std::string> warnings;
};

// The value that `lane` sends when it sends at `frame`: the first point's
// value before it, the last point's after it, on a linear ramp the straight
// line between the points around it.
float lane_value(const Lane& lane, std::int64_t frame);

// How the render names its parameters and programs; each throws Failure with
// the message for a name it does not know.
struct Names {
  std::function<std::int32_t(std::string_view name, const std::string& source)> param;
  std::function<std::int32_t(std::string_view name, const std::string& source)> program;
};

// Times to frames at `rate`, names to indexes; throws Failure for times that
// do not increase, negative times and a parameter automated twice. Points
// after `end_frame`, the end of the audio the render plays, are warned of.
Automation resolve_automation(const AutomationRequest& request, int rate, std::int64_t end_frame, const Names& names);

// One value sent to the effect before the frame it is due at.
struct Send {
  enum class Kind { PROGRAM, PARAM };
  Kind kind = Kind::PARAM;
  std::int32_t index = 0;  // the program, or the parameter
  float value = 0.0F;      // for a parameter

  friend bool operator==(const Send&, const Send&) = default;
};

constexpr std::int64_t NO_FRAME = std::numeric_limits<std::int64_t>::max();

// The values to send, in frame order. Every lane sends its value at frame 0
// and again after the program change (which resets every parameter); after
// that it sends only values that differ from the one it sent last. At one
// frame the program change goes first.
class Schedule {
 public:
  // Reads `automation`, which must outlive the schedule, up to the frame
  // `end`: nothing is due from there on. The end bounds the search for the
  // next value that differs, which on a long, nearly flat ramp could
  // otherwise run far past the audio.
  Schedule(const Automation& automation, std::int64_t end);

  // The next frame at which something is due, or NO_FRAME.
  [[nodiscard]] std::int64_t next_frame() const { return pending_frame_; }
  // What is due at next_frame(); moves on to the frame after it.
  std::vector<Send> take();

 private:
  struct LaneState {
    const Lane* lane = nullptr;
    std::int64_t next = 0;  // the next frame at which its value may change
    std::optional<float> sent;
  };
  void find_pending();

  std::optional<ProgramChange> program_change_;
  std::int64_t end_;
  std::vector<LaneState> states_;
  std::int64_t pending_frame_ = NO_FRAME;
  std::vector<Send> pending_;
};

// Cuts the block of `frames` frames that starts at frame `start` where the
// schedule has something due: calls `send` for each value due, then
// `process` with the piece's offset in the block and its length.
void for_each_piece(Schedule& schedule, std::int64_t start, std::int32_t frames,
                    const std::function<void(const Send&)>& send,
                    const std::function<void(std::int32_t offset, std::int32_t count)>& process);

}  // namespace sbhost
