/*
 * Runs the built tool as a child process and gives the tests what they need to judge it: audio
 * files written and read through libsndfile, a repeatable signal, and the same render made
 * directly through the host library. A test typically writes an input into a ScratchDir, calls
 * run_sbhost with that folder as the working folder, reads the output back and compares it with
 * Reference::process through first_bit_difference. Several helpers throw std::runtime_error when
 * the set-up itself fails, while a failure of the tool comes back as a status in RunResult.
 * Reference keeps its position between calls, so its input must arrive in order.
 */
#include "cli_support.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "frame/host_record.h"

namespace cli_test {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads the links under /proc/PID/fd, which hold absolute paths, so `folder` must be absolute too.
// When the process has gone, the listing fails and the answer is false.
bool writes_in(int pid, const std::filesystem::path& folder, const std::string& input_name) {
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::filesystem::path target = std::filesystem::read_symlink(fd.path(), error);
    // The added slash keeps a folder "/tmp/a" from matching "/tmp/ab/x". A descriptor closed
    // between the listing and read_symlink sets the error and is passed over.
    if (!error && target.string().rfind(folder.string() + "/", 0) == 0 && target.filename() != input_name) {
      return true;
    }
  }
  return false;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  // The condition is asked before the clock is read, so even a limit of zero asks once.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

ScratchDir::ScratchDir() {
  // mkdtemp replaces the six X in place, so it needs this writable string and not a literal.
  std::string pattern = (std::filesystem::temp_directory_path() / "sbhost-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a scratch folder");
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::entries_of(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no fixed order; sorting lets tests compare with a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

RunResult run_sbhost(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                     const std::function<void(int)>& while_running,
                     const std::vector<std::pair<std::string, std::string>>& environment, ErrorOutput errors,
                     std::optional<unsigned> user, const std::function<void()>& in_child) {
  // The captured output lives beside the working folder, so that a test can
  // check that the tool leaves nothing behind in it.
  const ScratchDir capture;
  const std::filesystem::path out_path = capture / "stdout";
  const std::filesystem::path err_path = capture / "stderr";
  // The argument vector is finished before the fork and points into these strings, which must not
  // change until execv.
  std::vector<std::string> argv_strings{SBHOST_PATH};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_strings.size() + 1);
  for (std::string& arg : argv_strings) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  int terminal = -1;
  int terminal_side = -1;
  if (errors == ErrorOutput::Terminal && openpty(&terminal, &terminal_side, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("cannot open a pseudo-terminal");
  }
  const pid_t child = fork();
  if (child < 0) {
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    // A group of its own, whose parent is the test: a test may stop the
    // tool, and a stopped process in an orphaned group (the test's own may
    // be one, under a job that outlived its shell) is hung up by the kernel.
    setpgid(0, 0);
    // Both files are opened before chdir and before the change of user, so neither step can affect
    // whether they can be created.
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = terminal_side >= 0 ? terminal_side : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 || chdir(cwd.c_str()) != 0) {
      // _exit, not exit: the child must not run the test's static destructors or flush its copied
      // output buffers. The status 127 is the same as for a failed execv.
      _exit(127);
    }
    // The groups go first, because after setuid the process would no longer have the right to
    // change them. The one number serves as both user and group.
    if (user && (setgroups(0, nullptr) != 0 || setgid(*user) != 0 || setuid(*user) != 0)) {
      _exit(127);
    }
    for (const auto& [name, value] : environment) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    if (terminal >= 0) {
      close(terminal);
    }
    // Runs after the redirections, so closing standard output here closes the captured one.
    if (in_child) {
      in_child();
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The terminal is read while the tool runs, so that it never blocks on a
  // full terminal; reading ends when the tool has closed its side.
  std::string terminal_text;
  std::thread reader;
  if (terminal >= 0) {
    // The parent's copy must be closed, or the terminal would still have an open writer and the
    // reader would never finish.
    close(terminal_side);
    reader = std::thread([terminal, &terminal_text] {
      std::array<char, 4096> buffer{};
      ssize_t got = 0;
      // Once the tool's side is closed, Linux answers this read with an error and not with zero;
      // the test for > 0 ends the loop on both.
      while ((got = read(terminal, buffer.data(), buffer.size())) > 0) {
        terminal_text.append(buffer.data(), static_cast<std::size_t>(got));
      }
    });
  }
  // The child has not been waited for yet, so its process id cannot have passed to another
  // process, even if it has already ended.
  if (while_running) {
    while_running(child);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A tool killed by signal 11 gives 128 + 11 = 139.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (reader.joinable()) {
    // The text belongs to the reader thread until this join; only then may it be returned.
    reader.join();
    close(terminal);
    return {code, read_text(out_path), terminal_text};
  }
  return {code, read_text(out_path), read_text(err_path)};
}

void write_audio(const std::filesystem::path& path, const Audio& audio) {
  SF_INFO info{};
  info.channels = audio.channels;
  info.samplerate = audio.rate;
  info.format = audio.format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
  }
  // Counted in frames, not samples: 200 stereo samples are 100 frames. The file is closed before
  // the count is checked, so the throw leaks no handle.
  const sf_count_t written = sf_writef_float(file, audio.samples.data(), audio.frames());
  sf_close(file);
  if (written != audio.frames()) {
    throw std::runtime_error("short write to " + path.string());
  }
}

Audio read_audio(const std::filesystem::path& path) {
  // libsndfile wants the format zeroed before it opens a file for reading, and fills in the rest
  // from the header.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    throw std::runtime_error("cannot read " + path.string() + ": " + sf_strerror(nullptr));
  }
  Audio audio{info.channels, info.samplerate, info.format,
              std::vector<float>(static_cast<std::size_t>(info.frames * info.channels))};
  const sf_count_t got = sf_readf_float(file, audio.samples.data(), info.frames);
  sf_close(file);
  if (got != info.frames) {
    throw std::runtime_error("short read from " + path.string());
  }
  return audio;
}

std::vector<float> test_signal(std::int64_t frames, int channels, std::uint32_t seed) {
  std::vector<float> samples(static_cast<std::size_t>(frames * channels));
  // xorshift would stay at zero forever, so the lowest bit is forced on. Seeds 2 and 3 therefore
  // give the same signal.
  std::uint32_t state = seed | 1U;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // xorshift32: cheap, and the same on every machine.
    state ^= state << 13U;
    state ^= state >> 17U;
    state ^= state << 5U;
    // Maps the state to [-1, 1): 2147483648 becomes 0.
    const double noise = static_cast<double>(state) / 4294967296.0 * 2.0 - 1.0;
    // `i` counts interleaved samples, so in a stereo signal each channel moves two steps a frame
    // and carries 880 Hz.
    const double tone = std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 44100.0);
    samples[i] = static_cast<float>(0.5 * noise + 0.4 * tone);
  }
  return samples;
}

Reference::Reference(const RenderSetup& setup, int channels, int rate)
    : effect_(host::Effect::load(SB_PLUGIN_PATH)),
      setup_(setup),
      channels_(channels),
      in_(2, std::vector<float>(static_cast<std::size_t>(setup.block))),
      out_(2, std::vector<float>(static_cast<std::size_t>(setup.block))) {
  effect_.set_program(setup.program);
  for (const auto& [index, value] : setup.params) {
    effect_.set_param(index, value);
  }
  effect_.start(static_cast<float>(rate), setup.block);
  // The preroll runs at the values due at the input's first frame.
  send_moves_due();
  std::array<float*, 2> ins{in_[0].data(), in_[1].data()};
  std::array<float*, 2> outs{out_[0].data(), out_[1].data()};
  // `in_` still holds its initial zeros, which are the silence. 1000 frames at block 300 run as
  // 300, 300, 300 and 100. `position_` stays at 0, since moves count from the input's first frame.
  for (std::int64_t left = setup.preroll; left > 0; left -= setup.block) {
    const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(left, setup.block));
    if (setup.adding) {
      effect_.process_add(ins.data(), outs.data(), count);
    } else {
      effect_.process_replace(ins.data(), outs.data(), count);
    }
  }
}

void Reference::send_moves_due() {
  const std::vector<Move>& moves = setup_.moves;
  // Sends each move once, and all those due at the same frame in list order. The list must be
  // sorted by frame, as a later one waits behind the move before it.
  for (; next_move_ < moves.size() && moves[next_move_].frame <= position_; ++next_move_) {
    const Move& move = moves[next_move_];
    if (move.program) {
      effect_.set_program(move.index);
    } else {
      effect_.set_param(move.index, move.value);
    }
  }
}

std::vector<float> Reference::process(const float* input, std::int64_t frames) {
  std::vector<float> output(static_cast<std::size_t>(frames) * 2);
  const auto channels = static_cast<std::size_t>(channels_);
  for (std::int64_t start = 0; start < frames; start += setup_.block) {
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(setup_.block, frames - start));
    const auto first = static_cast<std::size_t>(start);
    for (std::size_t i = 0; i < count; ++i) {
      in_[0][i] = input[(first + i) * channels];
      // The last channel of the frame: sample 1 for stereo, and sample 0 again for mono, which
      // feeds both inputs.
      in_[1][i] = input[(first + i) * channels + channels - 1];
    }
    if (setup_.adding) {
      // process_add adds to what the buffers hold, so the previous block must be cleared first.
      std::fill(out_[0].begin(), out_[0].end(), 0.0F);
      std::fill(out_[1].begin(), out_[1].end(), 0.0F);
    }
    std::size_t done = 0;
    while (done < count) {
      send_moves_due();
      const std::vector<Move>& moves = setup_.moves;
      std::size_t piece = count - done;
      if (next_move_ < moves.size()) {
        // Everything due has just been sent, so the next move lies ahead and the piece has at
        // least one frame. At position 512 with a block of 512, a move at frame 600 cuts it into
        // 88 and 424.
        piece = std::min(piece, static_cast<std::size_t>(moves[next_move_].frame - position_));
      }
      std::array<float*, 2> piece_ins{in_[0].data() + done, in_[1].data() + done};
      std::array<float*, 2> piece_outs{out_[0].data() + done, out_[1].data() + done};
      if (setup_.adding) {
        effect_.process_add(piece_ins.data(), piece_outs.data(), static_cast<std::int32_t>(piece));
      } else {
        effect_.process_replace(piece_ins.data(), piece_outs.data(), static_cast<std::int32_t>(piece));
      }
      done += piece;
      position_ += static_cast<std::int64_t>(piece);
    }
    for (std::size_t i = 0; i < count; ++i) {
      output[(first + i) * 2] = out_[0][i];
      output[(first + i) * 2 + 1] = out_[1][i];
    }
  }
  return output;
}

std::string first_bit_difference(const std::vector<float>& actual, const std::vector<float>& expected,
                                 std::int64_t offset) {
  if (actual.size() != expected.size()) {
    return "sizes differ: " + std::to_string(actual.size()) + " samples, expected " + std::to_string(expected.size());
  }
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // Comparing bits tells 0.0 from -0.0 and lets equal NaN patterns match, which == on floats
    // would not do.
    const auto a = std::bit_cast<std::uint32_t>(actual[i]);
    const auto e = std::bit_cast<std::uint32_t>(expected[i]);
    if (a != e) {
      std::ostringstream text;
      // `offset` is the number of samples before this part. The frame number assumes stereo:
      // sample 601 is in frame 300.
      text << "sample " << (offset + static_cast<std::int64_t>(i)) << " (frame "
           << (offset + static_cast<std::int64_t>(i)) / 2 << "): " << std::hex << "0x" << a << " (" << actual[i]
           << "), expected 0x" << e << " (" << expected[i] << ")";
      return text.str();
    }
  }
  return {};
}

}  // namespace cli_test
