// What the checks share inside a validation child: the recording host
// callback, effects made from the library, text and sample buffers with
// guards, test signals, and the floating-point environment.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/host_record.h"
#include "host/plugin_host.h"
#include "tools/validate/validate.h"
#include "tools/validate/verdict.h"

namespace sbhost::validate {

// The control state a plug-in must leave as it found it: rounding mode,
// flush-to-zero and denormals-are-zero, exception masks (not the sticky
// exception flags, which any arithmetic sets).
struct FpControl {
  int rounding = 0;
  std::uint32_t sse_control = 0;
  std::uint32_t x87_control = 0;
  bool operator==(const FpControl& other) const = default;
};
// Everything a check is given.
struct CheckContext {
  std::string plugin;
  int strictness = DEFAULT_STRICTNESS;
  std::uint64_t seed = 0;
  PluginFacts facts;
  std::shared_ptr<host::Library> library;
  // The floating-point environment before the library was loaded: a
  // library's constructors may change it.
  std::optional<FpControl> before_load;
  // Until when the check's long loops may go on: a share of its time
  // limit, so that a plug-in whose calls are slow plays fewer steps (and
  // says so) rather than time out.
  std::chrono::steady_clock::time_point work_until = std::chrono::steady_clock::time_point::max();
};

// The share of a check's time limit its long loops may take; the rest is
// for what cannot be cut (opening effects, the fixed steps) on a busy machine.
constexpr double WORK_SHARE = 0.4;

// Steps of a loop that a slow plug-in makes long: all `wanted` of them,
// or, once `share` of the time left until the context's work_until has
// passed, as many as were taken (at least `minimum`). Its first steps are
// the same whatever the cut, so a fault found in them shows again.
class StepBudget {
 public:
  StepBudget(const CheckContext& context, std::int64_t wanted, std::int64_t minimum, double share = 1.0);
  // Whether to take another step; counts it.
  bool next();
  [[nodiscard]] std::int64_t taken() const { return taken_; }
  [[nodiscard]] std::int64_t wanted() const { return wanted_; }
  [[nodiscard]] bool cut() const { return taken_ < wanted_; }
  // "" when every step was taken, else " (N of M WHAT: ...)".
  [[nodiscard]] std::string note(const std::string& what) const;

 private:
  std::int64_t wanted_;
  std::int64_t minimum_;
  std::int64_t taken_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point until_;
};

// --- the host callback ------------------------------------------------------

// Which of the host's threads calls the plug-in; any other thread that calls
// the host is the plug-in's own.
enum class ThreadRole { Host, SecondHost, PlugIn };
void set_thread_role(ThreadRole role);

// Answers as the host library's callback does, and counts every request it
// leaves unanswered (all but the version query), by opcode and thread. It
// never allocates: it may be called on every block.
std::intptr_t recording_callback(frame::HostRecord* effect, std::int32_t opcode, std::int32_t index,
                                 std::intptr_t value, void* ptr, float opt);
void report_callbacks(const Reporter& reporter);

// A fresh effect from the context's library, made with the recording
// callback and opened.
host::Effect make_effect(const CheckContext& context);

// Plays a block through the replacing entry, or through the adding entry on
// zeroed outputs where the plug-in has no replacing one.
void process_block(host::Effect& effect, const PluginFacts& facts, float** inputs, float** outputs,
                   std::int32_t frames);

// A write past a buffer the host gave, found right after the call that
// made it; the check's child reports it as a FAIL of its own, with the step.
class BufferFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Channels;

// process_block on the channels, then both sets of guards looked at:
// throws BufferFault for a write past either.
void play(host::Effect& effect, const PluginFacts& facts, Channels& in, Channels& out, std::int32_t frames);

// The samples each of `renders` makes in a forked copy of this process of
// its own, which has the library loaded but, when called before any effect
// was made, no state a plug-in keeps between its effects; empty where the
// copy did not end well. All are forked before any is read, so that each
// finds the same heap. The copies stay in this process's group, which the
// validator ends.
std::vector<std::optional<std::vector<float>>> in_fresh_processes(
    const std::vector<std::function<std::vector<float>()>>& renders);

// --- texts -------------------------------------------------------------------

constexpr unsigned char TEXT_MARKER = 0xA5;
constexpr std::size_t TEXT_GUARD_BYTES = 4096;

// A text request answered into a host buffer of host::TEXT_BUFFER_BYTES filled
// with a marker and followed by a guard, so that an overlong write is seen
// and harms nothing.
struct TextAnswer {
  std::string text;         // up to the terminator, or the whole buffer
  std::size_t written = 0;  // bytes from the start to the last one changed
  bool terminated = false;  // a zero within the host's buffer
  bool overran = false;     // a byte past the host's buffer changed
};
TextAnswer request_text(host::Effect& effect, std::int32_t opcode, std::int32_t index);

// --- samples -----------------------------------------------------------------

// Channels of `frames` samples with guard samples on both sides, and the
// pointer arrays the entries take (never empty, even for no channels).
class Channels {
 public:
  // Each guard is as long as the channel (and at least this): an overrun
  // of a whole block lands in the guard, seen at once, not in the heap.
  static constexpr std::size_t MIN_GUARD = 64;
  Channels(std::int32_t count, std::int32_t frames);

  float** pointers() { return pointers_.data(); }
  float* channel(std::int32_t c) { return pointers_[static_cast<std::size_t>(c)]; }
  [[nodiscard]] std::int32_t count() const { return count_; }
  [[nodiscard]] std::int32_t frames() const { return frames_; }
  void fill(float value);
  // Deterministic noise at `level` (in [-level, level)).
  void fill_noise(std::uint64_t seed, float level);
  // The first guard sample changed, as "channel C, N samples before/after".
  [[nodiscard]] std::optional<std::string> guard_damage() const;
  // The first non-finite sample among the first `frames`, as text.
  [[nodiscard]] std::optional<std::string> non_finite(std::int32_t frames) const;
  [[nodiscard]] std::int64_t subnormals(std::int32_t frames) const;
  [[nodiscard]] float at(std::int32_t c, std::int32_t n) const;

 private:
  std::int32_t count_;
  std::int32_t frames_;
  std::size_t guard_;
  std::vector<std::vector<float>> storage_;
  std::vector<float*> pointers_;
};

// SplitMix64: small, fast and the same everywhere, so a seed reproduces.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  double uniform();  // [0, 1)
  std::int64_t below(std::int64_t bound);

 private:
  std::uint64_t state_;
};

// A seed of its own for each check, from the run's seed.
std::uint64_t check_seed(std::uint64_t seed, const std::string& check);

// --- render commands that show a finding ----------------------------------------

// `sbhost render` of the plug-in (RENDER_PLUGIN in place of its path) on
// its demo input, at 44100 Hz, into `output`, with `options`.
std::string render_command(const std::string& output, const std::string& options);
// Two such commands (each may begin with variables for its environment)
// and the diff of their outputs, which says how they differ.
std::string differing_renders(const std::string& first_output, const std::string& first,
                              const std::string& second_output, const std::string& second);

// --- the floating-point environment -------------------------------------------

FpControl fp_control();
void set_fp_control(const FpControl& control);
std::string describe(const FpControl& control);

std::string sample_text(float value);

// Whether `count` samples have the same bits (a NaN matching its own bits,
// 0 not matching -0).
bool same_bits(const float* a, const float* b, std::size_t count);

}  // namespace sbhost::validate
