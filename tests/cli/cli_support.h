// What the end-to-end tests of sbhost share: running the tool, making and
// reading audio files, and the reference render through the host library.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sndfile.h>

#include "host/plugin_host.h"
#include "sine_boost/dsp/params.h"

namespace cli_test {

// The format the tests write their input files in, and sbhost's default.
constexpr int WAV_FLOAT = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// The sample rate of the tests' input files.
constexpr int RATE = 44100;
// A length of input that no block size used here divides.
constexpr std::int64_t INPUT_FRAMES = 10007;

// A fresh folder under the test temporary directory, removed with its
// contents at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ScratchDir(ScratchDir&&) = delete;
  ScratchDir& operator=(ScratchDir&&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // The names of everything in the folder, hidden files included, sorted.
  [[nodiscard]] std::vector<std::string> entries() const { return entries_of(path_); }
  // The same of any folder.
  static std::vector<std::string> entries_of(const std::filesystem::path& folder);

 private:
  std::filesystem::path path_;
};

// The built plug-in's parameter count as sbhost's lines write it.
inline std::string our_parameters() { return std::to_string(sine_boost::PARAM_COUNT) + " parameters"; }

// A whole file as it stands; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// Whether process `pid` holds a file open in `folder`, named or not, other
// than its input `input_name` there.
bool writes_in(int pid, const std::filesystem::path& folder, const std::string& input_name);

// Asks `done` every few milliseconds until it says yes, for at most
// `limit`; says whether it did.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

struct RunResult {
  int status;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Where the tool's standard error goes: a file, or a terminal as a user at
// a console has (a pseudo-terminal that the test reads).
enum class ErrorOutput { File, Terminal };

// Runs the built sbhost with `args`, in the folder `cwd`, with `environment`
// added to the test's own, and waits for it; `while_running` gets the
// child's process id before the wait. With a `user`, a test that runs as
// root runs the tool as that user and group, for what root may always do.
// `in_child` runs in the forked child just before the tool starts (closing
// a standard stream, setting a limit): only calls that are safe after a
// fork.
RunResult run_sbhost(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                     const std::function<void(int)>& while_running = {},
                     const std::vector<std::pair<std::string, std::string>>& environment = {},
                     ErrorOutput errors = ErrorOutput::File, std::optional<unsigned> user = std::nullopt,
                     const std::function<void()>& in_child = {});

struct Audio {
  int channels = 0;
  int rate = 0;
  int format = 0;
  std::vector<float> samples;  // interleaved
  [[nodiscard]] std::int64_t frames() const {
    return channels == 0 ? 0 : static_cast<std::int64_t>(samples.size()) / channels;
  }
};

void write_audio(const std::filesystem::path& path, const Audio& audio);
Audio read_audio(const std::filesystem::path& path);

// Deterministic noise in [-1, 1) with a sine on top; no two runs differ.
std::vector<float> test_signal(std::int64_t frames, int channels, std::uint32_t seed);

// A value sent by hand before frame `frame`: program `index` when `program`
// is set, else parameter `index`.
struct Move {
  std::int64_t frame;
  std::int32_t index;
  float value;
  bool program = false;
};

struct RenderSetup {
  int block = 512;
  bool adding = false;
  std::int32_t program = 0;
  std::vector<std::pair<std::int32_t, float>> params;  // index, value, in order
  std::int64_t preroll = 0;                            // frames of silence processed first
  std::vector<Move> moves{};                           // in frame order
};

// The plug-in driven directly through the host library, as a render should
// drive it: the same calls with the same blocks, each cut where a move is
// due, after the preroll's silent blocks (run by the constructor). Call
// process() with a whole number of blocks except at the end.
class Reference {
 public:
  Reference(const RenderSetup& setup, int channels, int rate);
  // Interleaved input of `channels` channels in, interleaved stereo out.
  std::vector<float> process(const float* input, std::int64_t frames);

 private:
  void send_moves_due();

  host::Effect effect_;
  RenderSetup setup_;
  int channels_;
  std::int64_t position_ = 0;
  std::size_t next_move_ = 0;
  std::vector<std::vector<float>> in_;
  std::vector<std::vector<float>> out_;
};

// The bit patterns of the first differing sample, or an empty text when
// `actual` and `expected` match bit for bit.
std::string first_bit_difference(const std::vector<float>& actual, const std::vector<float>& expected,
                                 std::int64_t offset = 0);

}  // namespace cli_test
