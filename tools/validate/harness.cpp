/*
 * Runs a plug-in's effects under observation for the checks: its host callbacks are counted, and
 * its text and sample buffers have guards that show writes outside them. An effect comes from
 * make_effect, plays through play, which calls process_block and then inspects the guards of the
 * Channels it was given, and ends a check by throwing BufferFault when one has changed. Callback
 * counts gather in one process-wide table, attributed through a thread-local role, and leave it
 * through report_callbacks. The rest supplies repeatable noise and seeds, step loops that yield to
 * a deadline, renders in forked copies, and saving and restoring floating-point control state.
 */
#include "tools/validate/harness.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "tools/common/process_io.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace sbhost::validate {

namespace {

constexpr std::size_t OPCODE_SLOTS = 257;  // 0 to 255, and one for the rest
constexpr std::size_t ROLES = 3;
// Static storage, so recording_callback can count from several threads without allocating or
// locking.
std::array<std::array<std::atomic<std::int64_t>, ROLES>, OPCODE_SLOTS> unanswered{};
// A thread that never calls set_thread_role keeps this default, which is how the plug-in's own
// threads are recognised.
thread_local ThreadRole thread_role = ThreadRole::PlugIn;

// Indexed by the numeric value of ThreadRole, so the order must follow the enum.
constexpr std::array<const char*, ROLES> ROLE_NAMES{"host thread", "second host thread", "plug-in's own thread"};

// A guard value no plug-in computes: a quiet NaN with a payload.
constexpr std::uint32_t GUARD_BITS = 0x7FC0A5A5U;

}  // namespace

void set_thread_role(ThreadRole role) { thread_role = role; }

std::intptr_t recording_callback(frame::HostRecord* effect, std::int32_t opcode, std::int32_t index,
                                 std::intptr_t value, void* ptr, float opt) {
  if (opcode != frame::HOST_VERSION) {
    // Opcodes 0 to 255 have a slot each; -1 and 256 alike go to slot 256, which report_callbacks
    // gives as opcode -1.
    const std::size_t slot = opcode >= 0 && opcode < static_cast<std::int32_t>(OPCODE_SLOTS - 1)
                                 ? static_cast<std::size_t>(opcode)
                                 : OPCODE_SLOTS - 1;
    // Relaxed order is enough: each counter stands alone and no other data is published through
    // it.
    unanswered.at(slot).at(static_cast<std::size_t>(thread_role)).fetch_add(1, std::memory_order_relaxed);
  }
  return host::default_callback(effect, opcode, index, value, ptr, opt);
}

void report_callbacks(const Reporter& reporter) {
  for (std::size_t slot = 0; slot < OPCODE_SLOTS; ++slot) {
    for (std::size_t role = 0; role < ROLES; ++role) {
      const std::int64_t count = unanswered.at(slot).at(role).load(std::memory_order_relaxed);
      if (count > 0) {
        reporter.callback(
            {slot == OPCODE_SLOTS - 1 ? -1 : static_cast<std::int32_t>(slot), ROLE_NAMES.at(role), count});
      }
    }
  }
}

// With 20 s left and a share of 0.5, steps beyond the minimum stop 10 s from now. A deadline
// already past leaves zero time, so just the minimum is taken. The minimum is capped at `wanted`,
// so a short loop is not asked for more steps than it has.
StepBudget::StepBudget(const CheckContext& context, std::int64_t wanted, std::int64_t minimum, double share)
    : wanted_(wanted), minimum_(std::min(minimum, wanted)), started_(std::chrono::steady_clock::now()) {
  // "No limit" is copied rather than scaled: a share below 1 would make it a finite deadline, and
  // the rounding through double could overflow the sum.
  if (context.work_until == std::chrono::steady_clock::time_point::max()) {
    until_ = context.work_until;
  } else {
    const auto left = std::max(context.work_until - started_, std::chrono::steady_clock::duration::zero());
    until_ = started_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(left * share);
  }
}

// The clock is read only once the minimum is reached. With 1000 wanted and a minimum of 10, the
// first 10 calls answer true however late it is.
bool StepBudget::next() {
  if (taken_ >= wanted_ || (taken_ >= minimum_ && std::chrono::steady_clock::now() > until_)) {
    return false;
  }
  ++taken_;
  return true;
}

// Meant for after the loop: before next() has counted the last wanted step, cut() is true even if
// the loop would still go on.
std::string StepBudget::note(const std::string& what) const {
  if (!cut()) {
    return "";
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  return fmt::format(" ({} of {} {}, as many as fitted in {:.1f} s of the time limit)", taken_, wanted_, what, seconds);
}

host::Effect make_effect(const CheckContext& context) {
  return host::Effect::create(context.library, recording_callback);
}

void process_block(host::Effect& effect, const PluginFacts& facts, float** inputs, float** outputs,
                   std::int32_t frames) {
  if (facts.has_replace) {
    effect.process_replace(inputs, outputs, frames);
    return;
  }
  // The adding entry sums into what the buffer holds, so an earlier block would leak into this
  // one. The replacing path clears nothing: outputs the plug-in leaves alone keep their old
  // samples.
  for (std::int32_t c = 0; c < facts.outputs; ++c) {
    std::fill(outputs[c], outputs[c] + frames, 0.0F);
  }
  effect.process_add(inputs, outputs, frames);
}

// The output is looked at first, so it is the one named when both are damaged. Neither fill nor
// fill_noise repairs a guard, so damaged channels would fault again on each later play.
void play(host::Effect& effect, const PluginFacts& facts, Channels& in, Channels& out, std::int32_t frames) {
  process_block(effect, facts, in.pointers(), out.pointers(), frames);
  if (const auto damage = out.guard_damage()) {
    throw BufferFault(fmt::format("writes past the output: {} (blocks of {})", *damage, frames));
  }
  if (const auto damage = in.guard_damage()) {
    throw BufferFault(fmt::format("writes past the input: {} (blocks of {})", *damage, frames));
  }
}

namespace {

// The bytes a pipe gives until it is closed.
std::string read_to_end(int fd) {
  std::string bytes;
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got > 0) {
      // An interrupted read is tried again; another error ends the loop like a closed pipe, with
      // the bytes so far.
      bytes.append(buffer.data(), static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return bytes;
    }
  }
}

}  // namespace

// Works in two passes, forking every copy and then collecting them in the same order, so result i
// belongs to render i. A render that succeeds with no samples gives an empty vector, distinct from
// the nullopt of a failed one. Callbacks counted inside a copy stay in its own memory and do not
// reach this process's report.
std::vector<std::optional<std::vector<float>>> in_fresh_processes(
    const std::vector<std::function<std::vector<float>()>>& renders) {
  std::vector<std::pair<pid_t, int>> copies;  // process, read end; -1 where none started
  copies.reserve(renders.size());
  for (const auto& render : renders) {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) {
      copies.emplace_back(-1, -1);
      continue;
    }
    const pid_t copy = fork();
    if (copy == 0) {
      close(fds[0]);
      try {
        const std::vector<float> samples = render();
        std::string bytes(samples.size() * sizeof(float), '\0');
        std::memcpy(bytes.data(), samples.data(), bytes.size());
        write_all(fds[1], bytes);
      } catch (...) {
        // _exit, not exit or a return: the copy must not run the parent's exit handlers, flush its
        // inherited stdio buffers or carry on in the caller's code.
        _exit(1);
      }
      _exit(0);
    }
    // Closed before the next fork, so no later copy inherits it. While a write end stays open
    // anywhere, read_to_end would not see the end of the data.
    close(fds[1]);
    if (copy < 0) {
      close(fds[0]);
      copies.emplace_back(-1, -1);
    } else {
      copies.emplace_back(copy, fds[0]);
    }
  }
  std::vector<std::optional<std::vector<float>>> results;
  for (const auto& [copy, fd] : copies) {
    if (copy < 0) {
      results.emplace_back();
      continue;
    }
    // Read before waiting: a copy with more samples than the pipe holds blocks in its write until
    // someone reads, and waiting first would deadlock.
    const std::string bytes = read_to_end(fd);
    close(fd);
    int status = 0;
    wait_for(copy, status);
    // A crash by signal, an exception in the render (status 1) or a torn last float all make the
    // result empty, whatever bytes arrived.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || bytes.size() % sizeof(float) != 0) {
      results.emplace_back();
      continue;
    }
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    results.emplace_back(std::move(samples));
  }
  return results;
}

TextAnswer request_text(host::Effect& effect, std::int32_t opcode, std::int32_t index) {
  std::vector<char> buffer(host::TEXT_BUFFER_BYTES + TEXT_GUARD_BYTES, static_cast<char>(TEXT_MARKER));
  effect.dispatch(opcode, index, 0, buffer.data());
  TextAnswer answer;
  answer.text = host::text_in_buffer(buffer.data(), host::TEXT_BUFFER_BYTES);
  answer.terminated = answer.text.size() < host::TEXT_BUFFER_BYTES;
  // Searches back from the end of the guard for the last byte that is no longer the marker. An
  // answer of "abc" with its terminator gives 4.
  for (std::size_t i = buffer.size(); i > 0; --i) {
    if (static_cast<unsigned char>(buffer[i - 1]) != TEXT_MARKER) {
      answer.written = i;
      break;
    }
  }
  answer.overran = answer.written > host::TEXT_BUFFER_BYTES;
  if (answer.written == 0) {
    // Nothing written: the request was not answered, an empty text.
    answer.text.clear();
    answer.terminated = true;
  }
  return answer;
}

// Each channel is one block of guard, samples, guard. With 512 frames that is 1536 floats and
// sample 0 at index 512; with 16 frames the guard is 64, so 144 floats and sample 0 at index 64.
// The guard length must be set before the storage that is sized by it, which the declaration order
// of the members ensures.
Channels::Channels(std::int32_t count, std::int32_t frames)
    : count_(count),
      frames_(frames),
      guard_(std::max(MIN_GUARD, static_cast<std::size_t>(std::max(frames, 0)))),
      storage_(static_cast<std::size_t>(count),
               std::vector<float>(static_cast<std::size_t>(frames) + 2 * guard_, std::bit_cast<float>(GUARD_BITS))),
      pointers_(static_cast<std::size_t>(std::max(count, 1)), nullptr) {
  for (std::size_t c = 0; c < storage_.size(); ++c) {
    pointers_[c] = storage_[c].data() + guard_;
  }
  // The storage starts out entirely as guard values; this clears only the samples between the
  // guards.
  fill(0.0F);
}

void Channels::fill(float value) {
  for (auto& samples : storage_) {
    const auto guard = static_cast<std::ptrdiff_t>(guard_);
    std::fill(samples.begin() + guard, samples.end() - guard, value);
  }
}

void Channels::fill_noise(std::uint64_t seed, float level) {
  Random random(seed);
  for (auto& samples : storage_) {
    for (std::size_t n = guard_; n < samples.size() - guard_; ++n) {
      samples[n] = static_cast<float>((random.uniform() * 2.0 - 1.0) * level);
    }
  }
}

// The number reported is the distance of the farthest change, not how many samples changed. With
// 16 frames and a guard of 64, a change at index 82 is "3 samples past its end". Bits are compared
// because the guard is a NaN, which is unequal even to itself.
std::optional<std::string> Channels::guard_damage() const {
  // The farthest sample changed on each side tells how far the write went.
  for (std::size_t c = 0; c < storage_.size(); ++c) {
    const auto& samples = storage_[c];
    for (std::size_t n = guard_; n > 0; --n) {
      if (std::bit_cast<std::uint32_t>(samples[samples.size() - guard_ + n - 1]) != GUARD_BITS) {
        return fmt::format("channel {}, {} sample{} past its end", c, n, n == 1 ? "" : "s");
      }
    }
    for (std::size_t n = guard_; n > 0; --n) {
      if (std::bit_cast<std::uint32_t>(samples[guard_ - n]) != GUARD_BITS) {
        return fmt::format("channel {}, {} sample{} before its start", c, n, n == 1 ? "" : "s");
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> Channels::non_finite(std::int32_t frames) const {
  for (std::size_t c = 0; c < storage_.size(); ++c) {
    // Capped at the channel's length, as reading on into the guard would report its NaNs as the
    // plug-in's.
    for (std::int32_t n = 0; n < std::min(frames, frames_); ++n) {
      const float value = storage_[c][guard_ + static_cast<std::size_t>(n)];
      if (!std::isfinite(value)) {
        return fmt::format("{} at frame {}, channel {}", sample_text(value), n, c);
      }
    }
  }
  return std::nullopt;
}

std::int64_t Channels::subnormals(std::int32_t frames) const {
  std::int64_t count = 0;
  for (const auto& samples : storage_) {
    for (std::int32_t n = 0; n < std::min(frames, frames_); ++n) {
      count += std::fpclassify(samples[guard_ + static_cast<std::size_t>(n)]) == FP_SUBNORMAL ? 1 : 0;
    }
  }
  return count;
}

// Counts from the first sample after the front guard; neither index is checked.
float Channels::at(std::int32_t c, std::int32_t n) const {
  return storage_[static_cast<std::size_t>(c)][guard_ + static_cast<std::size_t>(n)];
}

std::uint64_t Random::next() {
  state_ += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31U);
}

// Keeps the top 53 bits, as many as a double holds exactly, so the largest result is 1 - 2^-53 and
// never rounds up to 1.
double Random::uniform() { return static_cast<double>(next() >> 11U) * 0x1.0p-53; }

// A bound of 10 gives 0 to 9; zero or a negative bound gives 0 without drawing, so the sequence
// does not advance.
std::int64_t Random::below(std::int64_t bound) {
  return bound <= 0 ? 0 : static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(bound));
}

std::uint64_t check_seed(std::uint64_t seed, const std::string& check) {
  // FNV-1a of the name, mixed with the run's seed.
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (const char c : check) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
  }
  Random mix(seed ^ hash);
  return mix.next();
}

// `output` and `options` go in unquoted and must already be fit for a shell. The placeholder is
// replaced later by the quoted path.
std::string render_command(const std::string& output, const std::string& options) {
  return fmt::format("sbhost render --plugin {} -q -o {}{}{}", RENDER_PLUGIN, output, options.empty() ? "" : " ",
                     options);
}

// Joined with && so that the diff runs only when both renders succeeded.
std::string differing_renders(const std::string& first_output, const std::string& first,
                              const std::string& second_output, const std::string& second) {
  return fmt::format("{} && {} && sbhost diff {} {}", first, second, first_output, second_output);
}

FpControl fp_control() {
  FpControl control;
  control.rounding = std::fegetround();
#if defined(__x86_64__) || defined(__i386__)
  // Bits 6 to 15: denormals-are-zero, the masks, rounding, flush-to-zero.
  control.sse_control = _mm_getcsr() & 0xFFC0U;
  std::uint16_t word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  control.x87_control = word;
#endif
  return control;
}

// Expects a value from fp_control. On x86 a default FpControl has its exception mask bits at zero,
// which unmasks the exceptions, so that ordinary arithmetic could trap.
void set_fp_control(const FpControl& control) {
  std::fesetround(control.rounding);
#if defined(__x86_64__) || defined(__i386__)
  // Keeps the current sticky flags in the low six bits and replaces everything above them,
  // including the rounding bits fesetround has just set.
  _mm_setcsr((_mm_getcsr() & 0x3FU) | control.sse_control);
  const auto word = static_cast<std::uint16_t>(control.x87_control);
  __asm__ volatile("fldcw %0" : : "m"(word));
#endif
}

std::string describe(const FpControl& control) {
  const char* rounding = control.rounding == FE_TONEAREST    ? "to nearest"
                         : control.rounding == FE_UPWARD     ? "upward"
                         : control.rounding == FE_DOWNWARD   ? "downward"
                         : control.rounding == FE_TOWARDZERO ? "toward zero"
                                                             : "unknown";
#if defined(__x86_64__) || defined(__i386__)
  return fmt::format("rounding {}, flush-to-zero {}, denormals-are-zero {}, MXCSR controls 0x{:04X}, x87 0x{:04X}",
                     rounding, (control.sse_control & 0x8000U) != 0 ? "on" : "off",
                     (control.sse_control & 0x40U) != 0 ? "on" : "off", control.sse_control, control.x87_control);
#else
  return fmt::format("rounding {}", rounding);
#endif
}

bool same_bits(const float* a, const float* b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) {
      return false;
    }
  }
  return true;
}

// The sign and payload of a NaN are dropped; finite values get the shortest text that reads back
// as the same float.
std::string sample_text(float value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "+inf" : "-inf";
  }
  return fmt::format("{}", value);
}

}  // namespace sbhost::validate
