// sbhost as a hostile tester tries it: output names that lead to things
// other than files, inputs that never end, JSON built to break parsers,
// libraries cut short or ending the process, folders that loop, signals and
// samples that are not numbers. Each case says what must happen: refused
// with which words, or done with which warning, and what the folder holds
// afterwards. No case may hang, crash or leave a file behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_support.h"
#include "cli/fixture_plugins.h"

namespace {

namespace fs = std::filesystem;
using cli_test::read_audio;
using cli_test::RunResult;
using cli_test::ScratchDir;

using cli_test::WAV_FLOAT;
constexpr std::int64_t HOSTILE_INPUT_FRAMES = 1000;
// Whom a test that runs as root runs the tool as, where root may read what
// nobody else may.
constexpr unsigned NOBODY = 65534;
// Far longer than any case takes, even under a sanitizer: past it the tool
// hangs.
constexpr auto HANG = std::chrono::seconds(60);

using cli_test::fixture;
using cli_test::hostile;

bool is_root() { return geteuid() == 0; }

using cli_test::read_text;

// What lstat says of a name, all that a render must keep of what it does
// not replace.
struct Node {
  unsigned type = 0;  // S_IFMT bits; 0 when there is nothing
  unsigned mode = 0;
  unsigned uid = 0;
  unsigned gid = 0;
  std::uint64_t device = 0;  // the node's own, for a device
  std::int64_t size = 0;
  std::uint64_t inode = 0;
  std::string data;  // a regular file's bytes, a link's target
  friend bool operator==(const Node&, const Node&) = default;
};

Node node_of(const fs::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    return {};
  }
  Node node{info.st_mode & S_IFMT, info.st_mode & 07777U, info.st_uid, info.st_gid,
            info.st_rdev,          info.st_size,          info.st_ino, {}};
  if (S_ISREG(info.st_mode)) {
    node.data = read_text(path);
  } else if (S_ISLNK(info.st_mode)) {
    node.data = fs::read_symlink(path).string();
  }
  return node;
}

// Everything in the folder, and below it, by name.
std::map<std::string, Node> tree_of(const fs::path& folder) {
  std::map<std::string, Node> tree;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    tree[it->path().lexically_relative(folder).string()] = node_of(it->path());
  }
  return tree;
}

// Whether process `pid` has ended (and waits to be reaped).
bool has_ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto paren = line.rfind(')');
  return !stat || paren == std::string::npos || line.size() < paren + 3 || line[paren + 2] == 'Z';
}

// Whether process `pid` holds a file open in `folder` other than its input.
bool writes_beside_wav_input(int pid, const fs::path& folder) { return cli_test::writes_in(pid, folder, "in.wav"); }

// Waits, for at most HANG, until `done` says yes.
void wait_until(const std::function<bool()>& done) { cli_test::wait_until(done, HANG); }

// Waits, for at most HANG, until process `pid` has a child that `ready`
// accepts; gives the child's id, or 0 when it started none.
int wait_for_child(
    int pid, const std::function<bool(int child)>& ready = [](int) { return true; }) {
  const std::string children = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  int child = 0;
  wait_until([&] {
    std::ifstream(children) >> child;
    return child != 0 && ready(child);
  });
  return child;
}

// Process `pid`, which `what` names, has ended; one that still runs is
// ended, so that no test leaves a process behind.
void expect_ended(int pid, const std::string& what) {
  EXPECT_TRUE(has_ended(pid)) << what << " " << pid << " still runs";
  if (!has_ended(pid)) {
    kill(pid, SIGKILL);
  }
}

// What a case does while the tool runs: given the process id and the case's
// folder, once; the watchdog that ends a hung tool runs after it.
using WhileRunning = std::function<void(int pid, const ScratchDir& dir)>;

// Sends `signal` once the tool writes its output.
WhileRunning signal_when_writing(int signal) {
  return [signal](int pid, const ScratchDir& dir) {
    wait_until([&] { return writes_beside_wav_input(pid, dir.path()) || has_ended(pid); });
    ASSERT_TRUE(writes_beside_wav_input(pid, dir.path())) << "the tool never opened its output";
    kill(pid, signal);
  };
}

// Gives the owner back every right in the folder, so that it can be
// removed.
void unlock(const ScratchDir& dir) {
  fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::add);
  std::vector<fs::path> folders{dir.path()};
  while (!folders.empty()) {
    const fs::path folder = folders.back();
    folders.pop_back();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      if (!entry.is_symlink(error)) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
        if (entry.is_directory(error)) {
          folders.push_back(entry.path());
        }
      }
    }
  }
}

struct HostileCase {
  const char* name{};
  std::function<void(const ScratchDir&)> prepare{};  // besides in.wav: 1000 stereo float frames
  std::vector<std::string> args{};                   // the whole command line
  int status{};
  std::vector<std::string> err{};  // each must be part of standard error
  // The folder afterwards, besides what every case checks; none: exactly as
  // it was before.
  std::function<void(const ScratchDir&)> check{};
  const char* needs_root = nullptr;  // why, for a case that needs root
  bool as_nobody = false;            // run as nobody when the test is root
  WhileRunning while_running{};
  std::vector<int> ignored_signals{};  // ignored when the tool starts, as nohup does
  cli_test::ErrorOutput errors = cli_test::ErrorOutput::File;
  std::vector<std::pair<std::string, std::string>> environment{};
  std::function<void()> in_child{};  // just before the tool starts: streams, limits
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileInput : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, EndsAsItMustAndLeavesTheFolderAsItMust) {
  const HostileCase& c = GetParam();
  if (c.needs_root != nullptr && !is_root()) {
    GTEST_SKIP() << "needs root: " << c.needs_root;
  }
  const ScratchDir dir;
  cli_test::write_audio(dir / "in.wav", {2, 44100, WAV_FLOAT, cli_test::test_signal(HOSTILE_INPUT_FRAMES, 2, 3)});
  if (c.prepare) {
    c.prepare(dir);
  }
  std::optional<unsigned> user;
  if (c.as_nobody && is_root()) {
    user = NOBODY;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  }
  const std::map<std::string, Node> before = tree_of(dir.path());

  bool hung = false;
  int tool = 0;
  std::vector<struct sigaction> previous(c.ignored_signals.size());
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (std::size_t i = 0; i < c.ignored_signals.size(); ++i) {
    sigaction(c.ignored_signals[i], &ignore, &previous[i]);
  }
  const RunResult result = cli_test::run_sbhost(
      c.args, dir.path(),
      [&](int pid) {
        tool = pid;
        if (c.while_running) {
          c.while_running(pid, dir);
        }
        wait_until([pid] { return has_ended(pid); });
        if (!has_ended(pid)) {
          hung = true;
          kill(-pid, SIGKILL);
        }
      },
      c.environment, c.errors, user, c.in_child);
  for (std::size_t i = 0; i < c.ignored_signals.size(); ++i) {
    sigaction(c.ignored_signals[i], &previous[i], nullptr);
  }

  ASSERT_FALSE(hung) << "the tool hung and was killed; it wrote:\n" << result.err;
  // The tool's group (its own, and its children's unless they left it) is
  // empty: nothing it started outlives it.
  EXPECT_NE(kill(-tool, 0), 0) << "a process of the tool's group still runs";
  if (kill(-tool, 0) == 0) {
    kill(-tool, SIGKILL);
  }
  EXPECT_EQ(result.status, c.status) << result.err;
  for (const std::string& part : c.err) {
    EXPECT_NE(result.err.find(part), std::string::npos) << "expected \"" << part << "\" in:\n" << result.err;
  }
  // Messages are lines of text: no control character of a user's argument
  // or a plug-in's text reaches the terminal as it is.
  if (c.errors == cli_test::ErrorOutput::File) {
    EXPECT_EQ(
        std::count_if(result.err.begin(), result.err.end(),
                      [](char ch) { return (static_cast<unsigned char>(ch) < 0x20U && ch != '\n') || ch == 0x7F; }),
        0)
        << result.err;
  }
  if (c.status == 2 && !c.err.empty()) {
    EXPECT_EQ(result.err.rfind("sbhost: error: ", 0), 0U) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << "one line:\n" << result.err;
    EXPECT_LT(result.err.size(), 600U) << "a readable line:\n" << result.err.substr(0, 2000);
  }
  for (const auto& [name, node] : tree_of(dir.path())) {
    EXPECT_NE(fs::path(name).filename().string().front(), '.') << "a temporary file is left: " << name;
  }
  if (c.check) {
    c.check(dir);
  } else {
    EXPECT_TRUE(tree_of(dir.path()) == before) << "the folder changed";
  }
  unlock(dir);
}

// The folder holds the input and a rendered out.wav of the input's frames.
void rendered(const ScratchDir& dir) {
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "out.wav"}));
  EXPECT_EQ(read_audio(dir / "out.wav").frames(), HOSTILE_INPUT_FRAMES);
}

void make_fifo(const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path; }

// The null device's numbers, on a node of our own: writing it is harmless,
// replacing it is what must not happen.
void make_null_device(const fs::path& path) {
  ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << path;
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A copy of the built plug-in cut short inside the code the loader maps (as
// an interrupted copy leaves it); its headers are whole. Cut only in its
// debugging information, a library still loads.
void cut_library(const ScratchDir& dir) {
  fs::copy_file(SB_PLUGIN_PATH, dir / "cut.so");
  fs::resize_file(dir / "cut.so", 16384);
}

// A WAV header that states a sample rate of 0.
// A WAV file whose header gives `rate`, which libsndfile does not open.
std::function<void(const ScratchDir&)> wav_at_rate(std::uint32_t rate, const char* name) {
  return [rate, name](const ScratchDir& dir) {
    std::string wav = "RIFF";
    const auto put = [&wav](std::uint32_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) {
        wav += static_cast<char>((value >> (8 * i)) & 0xFFU);
      }
    };
    put(36 + 400, 4);
    wav += "WAVEfmt ";
    put(16, 4);
    put(1, 2);  // PCM
    put(2, 2);  // channels
    put(rate, 4);
    put(0, 4);
    put(4, 2);
    put(16, 2);
    wav += "data";
    put(400, 4);
    wav += std::string(400, '\0');
    write_text(dir / name, wav);
  };
}

// A FLAC file of 20000 frames, cut to half its length.
void cut_flac(const ScratchDir& dir) {
  cli_test::write_audio(dir / "in.flac",
                        {2, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, cli_test::test_signal(20000, 2, 9)});
  fs::resize_file(dir / "in.flac", fs::file_size(dir / "in.flac") / 2);
}

// A float input with NaN and infinities at frames 10, 20 and 30 in both
// channels: six samples that are not finite.
void non_finite_input(const ScratchDir& dir) {
  std::vector<float> samples = cli_test::test_signal(HOSTILE_INPUT_FRAMES, 2, 3);
  for (const std::size_t at : {20U, 21U}) {
    samples[at] = std::numeric_limits<float>::quiet_NaN();
  }
  for (const std::size_t at : {40U, 41U}) {
    samples[at] = std::numeric_limits<float>::infinity();
  }
  for (const std::size_t at : {60U, 61U}) {
    samples[at] = -std::numeric_limits<float>::infinity();
  }
  cli_test::write_audio(dir / "in.wav", {2, 44100, WAV_FLOAT, samples});
}

// Checks a render of non_finite_input() through a plug-in of gain 1.
std::function<void(const ScratchDir&)> non_finite_written_as(const char* output, bool zero) {
  return [output, zero](const ScratchDir& dir) {
    const cli_test::Audio out = read_audio(dir / output);
    ASSERT_EQ(out.frames(), HOSTILE_INPUT_FRAMES);
    for (const std::size_t at : {20U, 21U, 40U, 41U, 60U, 61U}) {
      if (zero) {
        EXPECT_EQ(out.samples[at], 0.0F) << at;
      } else {
        EXPECT_FALSE(std::isfinite(out.samples[at])) << at;
      }
    }
    EXPECT_NE(out.samples[22], 0.0F);
  };
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

constexpr auto NOTHING = nullptr;

const std::vector<std::string> RENDER{"render", "-q", "-i", "in.wav", "-o", "out.wav"};

std::vector<std::string> render_with(std::vector<std::string> more, std::vector<std::string> base = RENDER) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

INSTANTIATE_TEST_SUITE_P(
    OutputTargets, HostileInput,
    ::testing::Values(
        HostileCase{"OutputIsAFifo",
                    [](const ScratchDir& d) { make_fifo(d / "out.wav"); },
                    RENDER,
                    2,
                    {"cannot write out.wav: it is a FIFO, not a regular file; nothing written"}},
        HostileCase{"OutputLinksToAFifo",
                    [](const ScratchDir& d) {
                      make_fifo(d / "pipe");
                      fs::create_symlink("pipe", d / "out.wav");
                    },
                    RENDER,
                    2,
                    {"cannot write out.wav: it is a FIFO, not a regular file; nothing written"}},
        HostileCase{"OutputIsADeviceNode",
                    [](const ScratchDir& d) { make_null_device(d / "out.wav"); },
                    RENDER,
                    2,
                    {"cannot write out.wav: it is a character device, not a regular file; nothing written"},
                    NOTHING,
                    "only root makes device nodes"},
        HostileCase{"OutputLinksToADeviceNode",
                    [](const ScratchDir& d) {
                      make_null_device(d / "null");
                      fs::create_symlink(d / "null", d / "out.wav");
                    },
                    RENDER,
                    2,
                    {"it is a character device, not a regular file"},
                    NOTHING,
                    "only root makes device nodes"},
        HostileCase{"OutputLinksInACircle",
                    [](const ScratchDir& d) {
                      fs::create_symlink("b.wav", d / "out.wav");
                      fs::create_symlink("out.wav", d / "b.wav");
                    },
                    RENDER,
                    2,
                    {"cannot write out.wav: too many levels of symbolic links"}},
        // The link stays a link and its target is created.
        HostileCase{"LinkToANewFile",
                    [](const ScratchDir& d) {
                      fs::create_directory(d / "renders");
                      fs::create_symlink("renders/take.wav", d / "out.wav");
                    },
                    RENDER,
                    0,
                    {},
                    [](const ScratchDir& d) {
                      EXPECT_EQ(fs::read_symlink(d / "out.wav"), "renders/take.wav");
                      EXPECT_EQ(read_audio(d / "renders" / "take.wav").frames(), HOSTILE_INPUT_FRAMES);
                      EXPECT_EQ(d.entries(), (std::vector<std::string>{"in.wav", "out.wav", "renders"}));
                    }},
        HostileCase{"LinkIntoAMissingFolder",
                    [](const ScratchDir& d) { fs::create_symlink("missing/take.wav", d / "out.wav"); },
                    RENDER,
                    2,
                    {"cannot write in the folder ", "missing"}},
        HostileCase{"ReplacedFileKeepsItsOwnerAndGroup",
                    [](const ScratchDir& d) {
                      write_text(d / "out.wav", "the previous render");
                      ASSERT_EQ(chown((d / "out.wav").c_str(), 4321, 8765), 0);
                      ASSERT_EQ(chmod((d / "out.wav").c_str(), 0640), 0);
                    },
                    RENDER,
                    0,
                    {},
                    [](const ScratchDir& d) {
                      rendered(d);
                      const Node out = node_of(d / "out.wav");
                      EXPECT_EQ(out.uid, 4321U);
                      EXPECT_EQ(out.gid, 8765U);
                      EXPECT_EQ(out.mode, 0640U);
                    },
                    "only root gives a file to another user"},
        HostileCase{"SetUserGroupAndStickyBitsAreNotCarriedOver",
                    [](const ScratchDir& d) {
                      write_text(d / "out.wav", "the previous render");
                      ASSERT_EQ(chmod((d / "out.wav").c_str(), 07755), 0);
                    },
                    RENDER,
                    0,
                    {},
                    [](const ScratchDir& d) {
                      rendered(d);
                      EXPECT_EQ(node_of(d / "out.wav").mode, 0755U);
                    }},
        // 3600 s at 384 kHz of two float channels: 11 GB, refused before a
        // frame is processed.
        HostileCase{"AiffPastWhatItHolds",
                    [](const ScratchDir& d) {
                      cli_test::write_audio(d / "in.wav",
                                            {2, 384000, WAV_FLOAT, cli_test::test_signal(HOSTILE_INPUT_FRAMES, 2, 3)});
                    },
                    {"render", "-q", "-i", "in.wav", "-o", "out.aiff", "--tail", "3600"},
                    2,
                    {"cannot write out.aiff: the render's 11059208000 bytes of audio are more than an AIFF file holds "
                     "(4 GiB); nothing written: use a .wav name (written as RF64 past 4 GiB)"}}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    InputFiles, HostileInput,
    ::testing::Values(
        HostileCase{"PluginIsAFifo",
                    [](const ScratchDir& d) { make_fifo(d / "plugin.so"); },
                    render_with({"--plugin", "plugin.so"}),
                    2,
                    {"plug-in plugin.so is a FIFO, not a regular file"}},
        HostileCase{"InfoOfAFifo",
                    [](const ScratchDir& d) { make_fifo(d / "plugin.so"); },
                    {"info", "--plugin", "plugin.so"},
                    2,
                    {"plug-in plugin.so is a FIFO, not a regular file"}},
        HostileCase{"InputIsAFifo",
                    [](const ScratchDir& d) { make_fifo(d / "in.fifo"); },
                    {"render", "-q", "-i", "in.fifo", "-o", "out.wav"},
                    2,
                    {"in.fifo is a FIFO, not a regular file"}},
        HostileCase{"DiffOfAFifo",
                    [](const ScratchDir& d) { make_fifo(d / "b.wav"); },
                    {"diff", "in.wav", "b.wav"},
                    2,
                    {"b.wav is a FIFO, not a regular file"}},
        HostileCase{"AutomationIsAFifo",
                    [](const ScratchDir& d) { make_fifo(d / "moves.json"); },
                    render_with({"--automation", "moves.json"}),
                    2,
                    {"--automation file moves.json is a FIFO, not a regular file"}},
        HostileCase{"AutomationIsAnEndlessDevice",
                    {},
                    render_with({"--automation", "/dev/zero"}),
                    2,
                    {"--automation file /dev/zero is a character device, not a regular file"}},
        HostileCase{"AutomationIsAFolder",
                    [](const ScratchDir& d) { fs::create_directory(d / "moves.json"); },
                    render_with({"--automation", "moves.json"}),
                    2,
                    {"--automation file moves.json is a directory, not a regular file"}},
        // Sparse: it takes no room, only its size counts.
        HostileCase{"AutomationTooLarge",
                    [](const ScratchDir& d) {
                      write_text(d / "moves.json", "{}");
                      fs::resize_file(d / "moves.json", std::uintmax_t{20} << 20U);
                    },
                    render_with({"--automation", "moves.json"}),
                    2,
                    {"--automation file moves.json has 20971520 bytes; an automation file may have at most 16 MiB"}},
        HostileCase{"AutomationNestedDeep",
                    [](const ScratchDir& d) { write_text(d / "moves.json", nested(1000000)); },
                    render_with({"--automation", "moves.json"}),
                    2,
                    {"moves.json: nested deeper than 64 levels"}},
        HostileCase{"AutomationKeyTwice",
                    [](const ScratchDir& d) {
                      write_text(d / "moves.json", R"({"parameters": [], "program": {"time": 0, "program": 1},
                                                      "parameters": []})");
                    },
                    render_with({"--automation", "moves.json"}),
                    2,
                    {R"(moves.json: the key "parameters" appears twice in one object)"}},
        HostileCase{"AutomationKeyTwiceInAPoint",
                    [](const ScratchDir& d) {
                      write_text(d / "moves.json", R"({"parameters": [{"parameter": 0,
                                                      "points": [{"time": 0, "value": 0, "time": 1}]}]})");
                    },
                    render_with({"--automation", "moves.json"}),
                    2,
                    {R"(moves.json: the key "time" appears twice in one object)"}},
        // The message names the value's kind and shows its start only.
        HostileCase{"AutomationHugeValue",
                    [](const ScratchDir& d) {
                      write_text(d / "moves.json", R"({"parameters": [")" + std::string(2000000, 'x') + R"("]})");
                    },
                    render_with({"--automation", "moves.json"}),
                    2,
                    {"moves.json: parameters[0]: expected an object, found a text of 2000000 bytes: \"xxxx"}},
        HostileCase{
            "AutomationHugeKey",
            [](const ScratchDir& d) { write_text(d / "moves.json", R"({")" + std::string(100000, 'k') + R"(": 1})"); },
            render_with({"--automation", "moves.json"}),
            2,
            {"moves.json: unknown key \"kkkk", "(expected \"parameters\", \"program\")"}},
        HostileCase{"AutomationEmptyName",
                    {},
                    render_with({"--automation", ""}),
                    2,
                    {"--automation names no file; leave it out for no moves from a file"}},
        HostileCase{"PluginEmptyName",
                    {},
                    render_with({"--plugin", ""}),
                    2,
                    {"--plugin names no file; leave it out for the plug-in built beside sbhost"}},
        HostileCase{"InfoPluginEmptyName",
                    {},
                    {"info", "--plugin", ""},
                    2,
                    {"--plugin names no file; leave it out for the plug-in built beside sbhost"}},
        HostileCase{"FormatEmpty",
                    {},
                    render_with({"--format", ""}),
                    2,
                    {"--format is empty: give float, pcm16 or pcm24, or leave it out for the container's default"}},
        HostileCase{"ProgramEmpty",
                    {},
                    render_with({"--program", ""}),
                    2,
                    {"--program is empty: give an index or a name, or leave it out for the plug-in's own choice"}},
        // Rendered as far as it goes, as a cut WAV file is.
        HostileCase{"CutFlac",
                    cut_flac,
                    {"render", "-q", "-i", "in.flac", "-o", "out.wav"},
                    0,
                    {"sbhost: warning: in.flac ended after ", "frames; its header states 20000\n"},
                    [](const ScratchDir& d) {
                      const std::int64_t frames = read_audio(d / "out.wav").frames();
                      EXPECT_GT(frames, 0);
                      EXPECT_LT(frames, 20000);
                    }},
        HostileCase{
            "RateZero",
            wav_at_rate(0, "rate0.wav"),
            {"render", "-q", "-i", "rate0.wav", "-o", "out.wav"},
            2,
            {"cannot read rate0.wav as audio: its header gives a rate of 0 Hz, and a rate is 1 to 2147483647 Hz"}},
        HostileCase{"RateFourBillion",
                    wav_at_rate(4000000000U, "rate4e9.wav"),
                    {"render", "-q", "-i", "rate4e9.wav", "-o", "out.wav"},
                    2,
                    {"cannot read rate4e9.wav as audio: its header gives a rate of 4000000000 Hz, and a rate is 1 to "
                     "2147483647 Hz"}},
        HostileCase{"ControlCharactersInAnArgument",
                    {},
                    render_with({"--set", "\x1b]0;owned\x07\x1b[2Jsin mix\r\n=0.5"}),
                    2,
                    {R"(unknown parameter "\x1b]0;owned\x07\x1b[2Jsin mix\r\n")"}},
        HostileCase{"HugeArgument",
                    {},
                    render_with({"--format", std::string(100000, 'f')}),
                    2,
                    {"unknown --format \"ffff", "…", "use float, pcm16 or pcm24"}}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Libraries, HostileInput,
    ::testing::Values(
        HostileCase{"InfoOfALibraryCutShort",
                    cut_library,
                    {"info", "--plugin", "cut.so"},
                    2,
                    {"cannot load ", "cut.so: the file is cut short: it has 16384 bytes, its headers describe "}},
        HostileCase{"RenderThroughALibraryCutShort",
                    cut_library,
                    render_with({"--plugin", "cut.so"}),
                    2,
                    {"cannot load ", "cut.so: the file is cut short: it has 16384 bytes, its headers describe "}},
        HostileCase{"InfoOfARecordWithoutDispatcher",
                    {},
                    {"info", "--plugin", hostile("null_dispatch")},
                    2,
                    {"is not a plug-in: its record has no dispatcher"}},
        HostileCase{"RenderThroughARecordWithoutDispatcher",
                    {},
                    render_with({"--plugin", hostile("null_dispatch")}),
                    2,
                    {"is not a plug-in: its record has no dispatcher"}},
        HostileCase{"InfoOfAPluginThatExitsInItsEntry",
                    {},
                    {"info", "--json", "--plugin", hostile("exit_in_entry")},
                    2,
                    {"sbhost: error: the plug-in ended the process before sbhost was done"}},
        HostileCase{"RenderThroughAPluginThatExitsInItsEntry",
                    {},
                    render_with({"--plugin", hostile("exit_in_entry")}),
                    2,
                    {"sbhost: error: the plug-in ended the process before sbhost was done; nothing written"}},
        HostileCase{"RenderThroughAPluginThatExitsWhenSwitchedOn",
                    {},
                    render_with({"--plugin", hostile("exit_on_power")}),
                    2,
                    {"sbhost: error: the plug-in ended the process before sbhost was done; nothing written"}}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// The slow fixture takes 2 ms a block: 1000 blocks of 1 frame are two
// seconds and more, time to signal the render in the middle.
const std::vector<std::string> SLOW_RENDER{"render",  "-q",      "-i", "in.wav",   "-o",
                                           "out.wav", "--block", "1",  "--plugin", hostile("slow")};

void nothing_written(const ScratchDir& d) { EXPECT_EQ(d.entries(), std::vector<std::string>{"in.wav"}); }

INSTANTIATE_TEST_SUITE_P(Signals, HostileInput,
                         ::testing::Values(HostileCase{"InterruptEndsByTheSignal",
                                                       {},
                                                       SLOW_RENDER,
                                                       128 + SIGINT,
                                                       {"sbhost: interrupted by SIGINT; nothing written\n"},
                                                       nothing_written,
                                                       nullptr,
                                                       false,
                                                       signal_when_writing(SIGINT)},
                                           HostileCase{"TerminateEndsByTheSignal",
                                                       {},
                                                       SLOW_RENDER,
                                                       128 + SIGTERM,
                                                       {"sbhost: interrupted by SIGTERM; nothing written\n"},
                                                       nothing_written,
                                                       nullptr,
                                                       false,
                                                       signal_when_writing(SIGTERM)},
                                           HostileCase{"HangUpEndsByTheSignal",
                                                       {},
                                                       SLOW_RENDER,
                                                       128 + SIGHUP,
                                                       {"sbhost: interrupted by SIGHUP; nothing written\n"},
                                                       nothing_written,
                                                       nullptr,
                                                       false,
                                                       signal_when_writing(SIGHUP)},
                                           // As under nohup: the hang-up was ignored before the tool started.
                                           HostileCase{"IgnoredHangUpStaysIgnored",
                                                       {},
                                                       SLOW_RENDER,
                                                       0,
                                                       {},
                                                       rendered,
                                                       nullptr,
                                                       false,
                                                       signal_when_writing(SIGHUP),
                                                       {SIGHUP}}),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.name);
                         });

// What the tool's own streams may be: closed (cron, a daemon), or full.
// Run in the child before the tool starts.
std::function<void()> close_streams(std::vector<int> fds) {
  return [fds = std::move(fds)] {
    for (const int fd : fds) {
      close(fd);
    }
  };
}

std::function<void()> full_stream(int fd) {
  return [fd] {
    const int full = open("/dev/full", O_WRONLY);
    if (full < 0 || dup2(full, fd) < 0) {
      _exit(126);
    }
  };
}

// The hidden-name way that NFS, CIFS, FAT and FUSE file systems take, which
// have no unnamed temporaries: every file system the tests run on has them,
// and a FUSE mount needs a device and rights a test machine may not give,
// so the tool is told to act as it does there.
const std::vector<std::pair<std::string, std::string>> NO_UNNAMED_FILES{{"SBHOST_TEST_NO_UNNAMED_FILES", "1"}};

// Only an output of the input's frames is in the folder, read back as
// written through the plug-in of gain 1.
void rendered_through_gain_one(const ScratchDir& d) {
  non_finite_written_as("out.wav", true)(d);
  EXPECT_EQ(d.entries(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, HostileInput,
    ::testing::Values(HostileCase{.name = "InfoJsonToAClosedStandardOutput",
                                  .args = {"info", "--json"},
                                  .status = 2,
                                  .err = {"sbhost: error: cannot write standard output: Bad file descriptor\n"},
                                  .in_child = close_streams({STDOUT_FILENO})},
                      HostileCase{.name = "InfoToAFullStandardOutput",
                                  .args = {"info"},
                                  .status = 2,
                                  .err = {"sbhost: error: cannot write standard output: No space left on device\n"},
                                  .in_child = full_stream(STDOUT_FILENO)},
                      HostileCase{.name = "HelpToAFullStandardOutput",
                                  .args = {"--help"},
                                  .status = 2,
                                  .err = {"sbhost: error: cannot write standard output: No space left on device\n"},
                                  .in_child = full_stream(STDOUT_FILENO)},
                      HostileCase{.name = "DryRunJsonToAFullStandardOutput",
                                  .args = render_with({"--dry-run", "--json"}),
                                  .status = 2,
                                  .err = {"sbhost: error: cannot write standard output: No space left on device\n"},
                                  .in_child = full_stream(STDOUT_FILENO)},
                      HostileCase{.name = "DiffToAFullStandardOutput",
                                  .args = {"diff", "in.wav", "in.wav"},
                                  .status = 2,
                                  .err = {"sbhost: error: cannot write standard output: No space left on device\n"},
                                  .in_child = full_stream(STDOUT_FILENO)},
                      HostileCase{.name = "ValidateJsonToAFullStandardOutput",
                                  .args = {"validate", "--json", "--only", "load"},
                                  .status = 2,
                                  .err = {"sbhost: error: cannot write standard output: No space left on device\n"},
                                  .in_child = full_stream(STDOUT_FILENO)},
                      // With every stream closed, a file opened first would take number
                      // 0, 1 or 2, and the warning would be written into the audio.
                      HostileCase{.name = "RenderWithEveryStreamClosed",
                                  .prepare = non_finite_input,
                                  .args = render_with({"--plugin", fixture("vstpluginmain_only"), "--format", "pcm16"}),
                                  .status = 0,
                                  .check = rendered_through_gain_one,
                                  .in_child = close_streams({STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})},
                      // A warning that cannot be written changes nothing: no abort.
                      HostileCase{.name = "WarningToAFullStandardError",
                                  .prepare = non_finite_input,
                                  .args = render_with({"--plugin", fixture("vstpluginmain_only"), "--format", "pcm16"}),
                                  .status = 0,
                                  .check = rendered_through_gain_one,
                                  .in_child = full_stream(STDERR_FILENO)},
                      HostileCase{.name = "ErrorToAFullStandardError",
                                  .args = {"render", "-q", "-i", "missing.wav", "-o", "out.wav"},
                                  .status = 2,
                                  .in_child = full_stream(STDERR_FILENO)}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// A copy of the built plug-in in the folder, as p.so.
void plugin_copy(const ScratchDir& d) { fs::copy_file(SB_PLUGIN_PATH, d / "p.so"); }

// The longest name a file may have here: 251 letters and ".wav".
const std::string LONGEST = std::string(251, 'n') + ".wav";

void longest_rendered(const ScratchDir& d) {
  EXPECT_EQ(d.entries(), (std::vector<std::string>{"in.wav", LONGEST}));
  EXPECT_EQ(read_audio(d / LONGEST).frames(), HOSTILE_INPUT_FRAMES);
}

// Sends SIGINT once the tool has a child (a check of a validation).
WhileRunning interrupt_its_child() {
  return [](int pid, const ScratchDir&) {
    const int child = wait_for_child(pid);
    ASSERT_NE(child, 0) << "no child started";
    kill(pid, SIGINT);
  };
}

void previous_report(const ScratchDir& d) { write_text(d / "report.xml", "the previous report"); }

// Every file sbhost writes goes the same safe way: the cases for audio
// outputs above hold for reports too, and these for both. Where a file
// system has no unnamed files (NFS, CIFS, FAT, FUSE), the temporary has a
// hidden name: the cases with NO_UNNAMED_FILES take that way here, where
// every file system of the test machines has unnamed files.
INSTANTIATE_TEST_SUITE_P(
    SafeOutputs, HostileInput,
    ::testing::Values(
        HostileCase{.name = "JunitReportIsAFifo",
                    .prepare = [](const ScratchDir& d) { make_fifo(d / "report.xml"); },
                    .args = {"validate", "--junit", "report.xml"},
                    .status = 2,
                    .err = {"cannot write report.xml: it is a FIFO, not a regular file; nothing written"}},
        HostileCase{.name = "JunitReportIsThePlugin",
                    .prepare = plugin_copy,
                    .args = {"validate", "--plugin", "p.so", "--junit", "p.so"},
                    .status = 2,
                    .err = {"cannot write p.so: it is the plug-in; nothing written"}},
        HostileCase{.name = "JunitReportKeptWhenInterrupted",
                    .prepare = previous_report,
                    .args = {"validate", "--timeout", "60", "--plugin", fixture("hang"), "--junit", "report.xml"},
                    .status = 128 + SIGINT,
                    .err = {"sbhost: interrupted by SIGINT; the validation is not complete\n"},
                    .while_running = interrupt_its_child()},
        HostileCase{.name = "JunitReportKeptWhenInterruptedWithoutUnnamedFiles",
                    .prepare = previous_report,
                    .args = {"validate", "--timeout", "60", "--plugin", fixture("hang"), "--junit", "report.xml"},
                    .status = 128 + SIGINT,
                    .err = {"sbhost: interrupted by SIGINT; the validation is not complete\n"},
                    .while_running = interrupt_its_child(),
                    .environment = NO_UNNAMED_FILES},
        HostileCase{.name = "OutputIsAHardLinkToThePlugin",
                    .prepare =
                        [](const ScratchDir& d) {
                          plugin_copy(d);
                          fs::create_hard_link(d / "p.so", d / "out.wav");
                        },
                    .args = render_with({"--plugin", "p.so"}),
                    .status = 2,
                    .err = {"cannot write out.wav: it is the plug-in; nothing written"}},
        HostileCase{.name = "OutputIsAHardLinkToTheAutomationFile",
                    .prepare =
                        [](const ScratchDir& d) {
                          write_text(d / "moves.json", R"({"parameters": []})");
                          fs::create_hard_link(d / "moves.json", d / "out.wav");
                        },
                    .args = render_with({"--automation", "moves.json"}),
                    .status = 2,
                    .err = {"cannot write out.wav: it is the automation file moves.json; nothing written"}},
        HostileCase{.name = "LongestOutputName",
                    .args = {"render", "-q", "-i", "in.wav", "-o", LONGEST},
                    .status = 0,
                    .check = longest_rendered},
        HostileCase{.name = "LongestOutputNameWithoutUnnamedFiles",
                    .args = {"render", "-q", "-i", "in.wav", "-o", LONGEST},
                    .status = 0,
                    .check = longest_rendered,
                    .environment = NO_UNNAMED_FILES},
        HostileCase{.name = "PluginExitLeavesNoTemporaryWithoutUnnamedFiles",
                    .args = render_with({"--plugin", hostile("exit_on_power")}),
                    .status = 2,
                    .err = {"sbhost: error: the plug-in ended the process before sbhost was done; nothing written"},
                    .environment = NO_UNNAMED_FILES}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// Sends `first` once the stuck fixture says it is stuck in processing,
// then `second` a moment later, while the first is still unanswered.
WhileRunning signal_twice(int first, int second) {
  return [first, second](int pid, const ScratchDir& dir) {
    wait_until([&] { return !read_text(dir / "helper.pid").empty() || has_ended(pid); });
    ASSERT_FALSE(read_text(dir / "helper.pid").empty()) << "the plug-in never got stuck";
    kill(pid, first);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, second);
  };
}

// Nothing written: the folder holds the input, and the stuck fixture's word.
void nothing_written_while_stuck(const ScratchDir& d) {
  EXPECT_EQ(d.entries(), (std::vector<std::string>{"helper.pid", "in.wav"}));
}

// No core file in the case's folder from a SIGQUIT.
void no_core_and(const std::function<void()>& more) {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  if (more) {
    more();
  }
}

std::function<void()> file_size_limit(rlim_t bytes) {
  return [bytes] {
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
}

const std::vector<std::pair<std::string, std::string>> STUCK_SAYS_SO{{"SB_FIXTURE_PID_FILE", "helper.pid"}};
// The same with the hidden-name way of NO_UNNAMED_FILES, for the file
// systems without unnamed temporaries.
const std::vector<std::pair<std::string, std::string>> STUCK_SAYS_SO_WITHOUT_UNNAMED_FILES{
    {"SB_FIXTURE_PID_FILE", "helper.pid"}, {"SBHOST_TEST_NO_UNNAMED_FILES", "1"}};

const std::vector<std::string> STUCK_RENDER{"render", "-q",      "-i",       "in.wav",
                                            "-o",     "out.wav", "--plugin", hostile("stuck")};

INSTANTIATE_TEST_SUITE_P(Endings, HostileInput,
                         ::testing::Values(HostileCase{.name = "SecondInterruptEndsAStuckPlugin",
                                                       .args = STUCK_RENDER,
                                                       .status = 128 + SIGINT,
                                                       .check = nothing_written_while_stuck,
                                                       .while_running = signal_twice(SIGINT, SIGINT),
                                                       .environment = STUCK_SAYS_SO},
                                           HostileCase{.name = "SecondInterruptEndsAStuckPluginWithoutUnnamedFiles",
                                                       .args = STUCK_RENDER,
                                                       .status = 128 + SIGINT,
                                                       .check = nothing_written_while_stuck,
                                                       .while_running = signal_twice(SIGINT, SIGINT),
                                                       .environment = STUCK_SAYS_SO_WITHOUT_UNNAMED_FILES},
                                           HostileCase{.name = "TerminateAfterInterruptEndsAStuckPlugin",
                                                       .args = STUCK_RENDER,
                                                       .status = 128 + SIGTERM,
                                                       .check = nothing_written_while_stuck,
                                                       .while_running = signal_twice(SIGINT, SIGTERM),
                                                       .environment = STUCK_SAYS_SO_WITHOUT_UNNAMED_FILES},
                                           HostileCase{.name = "QuitEndsByTheSignal",
                                                       .args = SLOW_RENDER,
                                                       .status = 128 + SIGQUIT,
                                                       .err = {"sbhost: interrupted by SIGQUIT; nothing written\n"},
                                                       .check = nothing_written,
                                                       .while_running = signal_when_writing(SIGQUIT),
                                                       .environment = NO_UNNAMED_FILES,
                                                       .in_child = [] { no_core_and({}); }},
                                           HostileCase{.name = "BrokenPipeEndsByTheSignal",
                                                       .args = SLOW_RENDER,
                                                       .status = 128 + SIGPIPE,
                                                       .err = {"sbhost: interrupted by SIGPIPE; nothing written\n"},
                                                       .check = nothing_written,
                                                       .while_running = signal_when_writing(SIGPIPE),
                                                       .environment = NO_UNNAMED_FILES},
                                           // 8000 bytes of audio past a limit of 4096: the write fails, and the
                                           // tool says so before it ends by the signal.
                                           HostileCase{.name = "FileSizeLimit",
                                                       .args = RENDER,
                                                       .status = 128 + SIGXFSZ,
                                                       .err = {"sbhost: error: cannot write out.wav: File too large\n"},
                                                       .check = nothing_written,
                                                       .in_child = file_size_limit(4096)},
                                           HostileCase{.name = "FileSizeLimitWithoutUnnamedFiles",
                                                       .args = RENDER,
                                                       .status = 128 + SIGXFSZ,
                                                       .err = {"sbhost: error: cannot write out.wav: File too large\n"},
                                                       .check = nothing_written,
                                                       .environment = NO_UNNAMED_FILES,
                                                       .in_child = file_size_limit(4096)}),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.name);
                         });

// Every name is fixed, or the file opened, before the plug-in's code runs:
// one that changes the working folder changes nothing of what is read or
// written, and a bare name is the file in the working folder, not one the
// loader finds in the system's folders.
INSTANTIATE_TEST_SUITE_P(
    Paths, HostileInput,
    ::testing::Values(HostileCase{.name = "RenderThroughAPluginThatChangesTheWorkingFolder",
                                  .args = render_with({"--plugin", hostile("chdir")}),
                                  .status = 0,
                                  .check = rendered},
                      HostileCase{
                          .name = "ValidateABareFileName",
                          .prepare = plugin_copy,
                          .args = {"validate", "--plugin", "p.so", "--only", "load", "--junit", "report.xml"},
                          .status = 0,
                          .check =
                              [](const ScratchDir& d) {
                                EXPECT_EQ(d.entries(), (std::vector<std::string>{"in.wav", "p.so", "report.xml"}));
                                EXPECT_NE(read_text(d / "report.xml").find("failures=\"0\""), std::string::npos);
                              }}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// The helper that the escape fixture started, by the id it wrote, has
// ended, though it had left the tool's process group and session.
std::function<void(const ScratchDir&)> helper_ended(std::vector<std::string> entries) {
  return [entries = std::move(entries)](const ScratchDir& d) {
    std::ifstream in(d / "helper.pid");
    int helper = 0;
    ASSERT_TRUE(in >> helper) << "the fixture wrote no process id";
    cli_test::wait_until([helper] { return has_ended(helper); }, std::chrono::seconds(10));
    expect_ended(helper, "the plug-in's helper");
    EXPECT_EQ(d.entries(), entries);
  };
}

const std::vector<std::pair<std::string, std::string>> HELPER_PID_FILE{{"SB_FIXTURE_PID_FILE", "helper.pid"}};

void batch_folder(const ScratchDir& d) { fs::create_directory(d / "out"); }

// Six copies of the input, in1.wav to in6.wav, and the batch's folder.
void six_inputs(const ScratchDir& d) {
  batch_folder(d);
  for (int i = 1; i <= 6; ++i) {
    fs::copy_file(d / "in.wav", d / ("in" + std::to_string(i) + ".wav"));
  }
}

std::vector<std::string> six_input_batch() {
  std::vector<std::string> args{"render", "-q", "--output-dir", "out", "-j", "6"};
  for (int i = 1; i <= 6; ++i) {
    args.insert(args.end(), {"-i", "in" + std::to_string(i) + ".wav"});
  }
  return args;
}

// At most `count` descriptors, of which the tool starts with 0 to 2 open.
std::function<void()> descriptor_limit(rlim_t count) {
  return [count] {
    for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) {
      close(fd);
    }
    const rlimit limit{count, count};
    setrlimit(RLIMIT_NOFILE, &limit);
  };
}

// Sends SIGTERM to the batch's render, not to the batch, once it writes.
WhileRunning terminate_the_render() {
  return [](int pid, const ScratchDir& dir) {
    const int child = wait_for_child(pid, [&dir](int render) { return writes_beside_wav_input(render, dir / "out"); });
    ASSERT_NE(child, 0) << "the batch started no render";
    kill(child, SIGTERM);
  };
}

void out_is_empty(const ScratchDir& d) {
  EXPECT_EQ(d.entries(), (std::vector<std::string>{"in.wav", "out"}));
  EXPECT_TRUE(fs::is_empty(d / "out"));
}

const std::vector<std::string> BATCH{"render", "-q", "-i", "in.wav", "--output-dir", "out"};

INSTANTIATE_TEST_SUITE_P(
    Processes, HostileInput,
    ::testing::Values(
        HostileCase{.name = "BatchOutputIsAnotherJobsInput",
                    .prepare =
                        [](const ScratchDir& d) {
                          batch_folder(d);
                          fs::copy_file(d / "in.wav", d / "b.wav");
                          fs::create_symlink("../b.wav", d / "out" / "in.wav");
                        },
                    .args = {"render", "-q", "-i", "in.wav", "-i", "b.wav", "--output-dir", "out"},
                    .status = 2,
                    .err = {"-i in.wav would be rendered to out/in.wav, which is the input b.wav; nothing rendered"}},
        // Twelve descriptors: fewer than six renders at once take. The
        // batch waits for one to end before it starts the next.
        HostileCase{.name = "BatchShortOfDescriptors",
                    .prepare = six_inputs,
                    .args = six_input_batch(),
                    .status = 0,
                    .check =
                        [](const ScratchDir& d) {
                          EXPECT_EQ(ScratchDir::entries_of(d / "out"),
                                    (std::vector<std::string>{"in1.wav", "in2.wav", "in3.wav", "in4.wav", "in5.wav",
                                                              "in6.wav"}));
                        },
                    .in_child = descriptor_limit(12)},
        HostileCase{.name = "BatchFileTerminatedIsInterrupted",
                    .prepare = batch_folder,
                    .args = render_with({"--block", "1", "--plugin", hostile("slow")}, BATCH),
                    .status = 2,
                    .err = {"sbhost: error: in.wav: interrupted (signal 15: Terminated); nothing written\n"},
                    .check = out_is_empty,
                    .while_running = terminate_the_render()},
        HostileCase{.name = "BatchTimeoutStopsAStuckPlugin",
                    .prepare = batch_folder,
                    .args = render_with({"--plugin", hostile("stuck"), "--timeout", "0.5"}, BATCH),
                    .status = 2,
                    .err = {"sbhost: error: in.wav: took longer than the --timeout; nothing written\n"},
                    .check =
                        [](const ScratchDir& d) {
                          EXPECT_EQ(d.entries(), (std::vector<std::string>{"helper.pid", "in.wav", "out"}));
                          EXPECT_TRUE(fs::is_empty(d / "out"));
                        },
                    .environment = STUCK_SAYS_SO_WITHOUT_UNNAMED_FILES},
        // Cut to whole seconds, 0.25 would be refused as no time at all.
        HostileCase{.name = "RenderTimeoutBelowASecond",
                    .args = render_with({"--plugin", hostile("stuck"), "--timeout", "0.25"}),
                    .status = 2,
                    .err = {"sbhost: error: the render took longer than --timeout 0.25 s; nothing written\n"},
                    .check = nothing_written_while_stuck,
                    .environment = STUCK_SAYS_SO_WITHOUT_UNNAMED_FILES},
        // Cut to whole microseconds, 1e-9 would be no limit at all.
        HostileCase{.name = "RenderTimeoutBelowAMicrosecond",
                    .args = render_with({"--plugin", hostile("stuck"), "--timeout", "1e-9"}),
                    .status = 2,
                    .err = {"sbhost: error: the render took longer than --timeout 1e-9 s; nothing written\n"}},
        HostileCase{.name = "BatchEndsAHelperThatLeftTheSession",
                    .prepare = batch_folder,
                    .args = render_with({"--plugin", hostile("escape")}, BATCH),
                    .status = 0,
                    .err = {"sbhost: warning: ended 2 processes that plug-ins left running\n"},
                    .check = helper_ended({"helper.pid", "in.wav", "out"}),
                    .environment = HELPER_PID_FILE},
        HostileCase{.name = "ScanEndsAHelperThatLeftTheSession",
                    .prepare =
                        [](const ScratchDir& d) {
                          fs::create_directory(d / "vst");
                          fs::copy_file(hostile("escape"), d / "vst" / "escape.so");
                        },
                    .args = {"scan", "vst"},
                    .status = 1,
                    .err = {"sbhost: scanned 1 library in 1 folder: 0 ok, 1 not\n"},
                    .check = helper_ended({"helper.pid", "in.wav", "vst"}),
                    .environment = HELPER_PID_FILE},
        HostileCase{.name = "ValidateEndsAHelperThatLeftTheSession",
                    .args = {"validate", "--only", "load", "--plugin", hostile("escape")},
                    .status = 0,
                    .check = helper_ended({"helper.pid", "in.wav"}),
                    .environment = HELPER_PID_FILE}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// The fixture of gain 1 passes the input through as it is.
INSTANTIATE_TEST_SUITE_P(
    Samples, HostileInput,
    ::testing::Values(
        HostileCase{"NonFiniteSamplesAreZeroInPcm",
                    non_finite_input,
                    render_with({"--plugin", fixture("vstpluginmain_only"), "--format", "pcm16"}),
                    0,
                    {"sbhost: warning: 6 samples not finite (NaN or infinity) written as 0 in out.wav\n"},
                    non_finite_written_as("out.wav", true)},
        HostileCase{"NonFiniteSamplesAreZeroInFlac",
                    non_finite_input,
                    {"render", "-q", "-i", "in.wav", "-o", "out.flac", "--plugin", fixture("vstpluginmain_only")},
                    0,
                    {"sbhost: warning: 6 samples not finite (NaN or infinity) written as 0 in out.flac\n"},
                    [](const ScratchDir& d) {
                      non_finite_written_as("out.flac", true)(d);
                      EXPECT_EQ(d.entries(), (std::vector<std::string>{"in.wav", "out.flac"}));
                    }},
        HostileCase{"NonFiniteSamplesStayInFloat",
                    non_finite_input,
                    render_with({"--plugin", fixture("vstpluginmain_only")}),
                    0,
                    {"sbhost: warning: 6 samples not finite (NaN or infinity) written as they are in out.wav\n"},
                    non_finite_written_as("out.wav", false)}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// A folder of its own for scans: the built plug-in and what a case adds.
void scan_folder(const ScratchDir& d) {
  fs::create_directories(d / "vst" / "good");
  fs::copy_file(SB_PLUGIN_PATH, d / "vst" / "good" / "sine_boost.so");
}

INSTANTIATE_TEST_SUITE_P(
    Scans, HostileInput,
    ::testing::Values(HostileCase{"AllPlugInsAnswerZero",
                                  scan_folder,
                                  {"scan", "vst"},
                                  0,
                                  {"sbhost: scanned 1 library in 1 folder: 1 ok, 0 not\n"}},
                      HostileCase{"LoopsAreSearchedOnceAndNotedOnce",
                                  [](const ScratchDir& d) {
                                    scan_folder(d);
                                    fs::create_directory_symlink("..", d / "vst" / "good" / "up");
                                    fs::create_directory_symlink(".", d / "vst" / "good" / "here");
                                  },
                                  {"scan", "vst"},
                                  0,
                                  {"sbhost: note: vst/good/here leads to a folder searched already\n",
                                   "sbhost: note: vst/good/up leads to a folder searched already\n",
                                   "sbhost: scanned 1 library in 1 folder: 1 ok, 0 not\n"}},
                      HostileCase{"AnUnreadableFolderIsReported",
                                  [](const ScratchDir& d) {
                                    scan_folder(d);
                                    fs::create_directory(d / "vst" / "locked");
                                    fs::permissions(d / "vst" / "locked", fs::perms::none);
                                  },
                                  {"scan", "vst"},
                                  1,
                                  {"sbhost: scanned 1 library in 1 folder: 1 ok, 0 not; 1 folder unreadable\n"},
                                  NOTHING,
                                  nullptr,
                                  true},
                      HostileCase{"AnUnreadableFolderGivenIsAnError",
                                  [](const ScratchDir& d) {
                                    scan_folder(d);
                                    fs::permissions(d / "vst", fs::perms::none);
                                  },
                                  {"scan", "vst"},
                                  2,
                                  {"sbhost: error: cannot scan vst: Permission denied"},
                                  NOTHING,
                                  nullptr,
                                  true},
                      HostileCase{"AnUnreadableLibraryIsReported",
                                  [](const ScratchDir& d) {
                                    scan_folder(d);
                                    fs::copy_file(SB_PLUGIN_PATH, d / "vst" / "locked.so");
                                    fs::permissions(d / "vst" / "locked.so", fs::perms::none);
                                  },
                                  {"scan", "vst"},
                                  1,
                                  {"sbhost: scanned 2 libraries in 1 folder: 1 ok, 1 not\n"},
                                  NOTHING,
                                  nullptr,
                                  true},
                      HostileCase{"ACutLibraryIsReported",
                                  [](const ScratchDir& d) {
                                    scan_folder(d);
                                    cut_library(d);
                                    fs::rename(d / "cut.so", d / "vst" / "cut.so");
                                  },
                                  {"scan", "vst"},
                                  1,
                                  {"sbhost: scanned 2 libraries in 1 folder: 1 ok, 1 not\n"}}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// What the scans above print on standard output, which the table does not
// look at.
TEST(HostileScan, SaysWhatIsUnreadable) {
  const ScratchDir dir;
  scan_folder(dir);
  fs::create_directory(dir / "vst" / "locked");
  fs::copy_file(SB_PLUGIN_PATH, dir / "vst" / "locked.so");
  fs::permissions(dir / "vst" / "locked", fs::perms::none);
  fs::permissions(dir / "vst" / "locked.so", fs::perms::none);
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const RunResult result = cli_test::run_sbhost({"scan", "vst"}, dir.path(), {}, {}, cli_test::ErrorOutput::File,
                                                is_root() ? std::optional<unsigned>(NOBODY) : std::nullopt);
  unlock(dir);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out, "vst/good/sine_boost.so  ok  Rv52  2/2  " + cli_test::our_parameters() +
                            "  effect\n"
                            "vst/locked  cannot read the folder: Permission denied\n"
                            "vst/locked.so  cannot read the file: Permission denied\n");
}

// A plug-in whose entry leaves a child running and fails: reported for what
// it answered, at once, and its child ended with it.
TEST(HostileScan, EndsWhatTheChildLeftRunning) {
  const ScratchDir dir;
  fs::create_directory(dir / "vst");
  fs::copy_file(hostile("spawn"), dir / "vst" / "spawn.so");
  const fs::path pid_file = dir / "helper.pid";
  const RunResult result = cli_test::run_sbhost({"scan", "--timeout", "30", "vst"}, dir.path(), {},
                                                {{"SB_FIXTURE_PID_FILE", pid_file.string()}});
  EXPECT_EQ(result.status, 1) << result.err;
  // What the entry answered, not the time-out that waiting for the helper
  // would give.
  EXPECT_EQ(result.out, "vst/spawn.so  is not a plug-in: its entry answered null\n");
  std::ifstream in(pid_file);
  int helper = 0;
  ASSERT_TRUE(in >> helper) << "the fixture wrote no process id";
  cli_test::wait_until([helper] { return has_ended(helper); }, std::chrono::seconds(10));
  expect_ended(helper, "the plug-in's helper");
}

// Libraries that end the process or have no dispatcher: each reported in
// the scan's words, the scan going on.
TEST(HostileScan, ReportsPlugInsThatEndTheProcessOrHaveNoDispatcher) {
  const ScratchDir dir;
  fs::create_directory(dir / "vst");
  for (const char* name : {"exit_in_entry", "null_dispatch"}) {
    fs::copy_file(hostile(name), dir / "vst" / (std::string(name) + ".so"));
  }
  const RunResult result = cli_test::run_sbhost({"scan", "vst"}, dir.path());
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out,
            "vst/exit_in_entry.so  the plug-in ended the process before sbhost was done\n"
            "vst/null_dispatch.so  is not a plug-in: its record has no dispatcher\n");
}

// The child of a scan in a group of its own: Ctrl-C at a terminal does not
// reach it, so sbhost ends it before it ends itself by the signal.
TEST(HostileScan, AnInterruptedScanEndsItsChildAndThenItself) {
  const ScratchDir dir;
  fs::create_directory(dir / "vst");
  fs::copy_file(fixture("hang"), dir / "vst" / "hang.so");
  int child = 0;
  const RunResult result = cli_test::run_sbhost({"scan", "--timeout", "60", "vst"}, dir.path(), [&child](int pid) {
    child = wait_for_child(pid);
    kill(pid, SIGINT);
  });
  ASSERT_NE(child, 0) << "the scan started no child";
  EXPECT_EQ(result.status, 128 + SIGINT) << result.err;
  EXPECT_EQ(result.err, "sbhost: interrupted by SIGINT; the scan is not complete\n");
  expect_ended(child, "the scan's child");
}

// A batch that is sent Ctrl-C passes it on to its renders, which clean up;
// then it reports and ends by the signal itself.
TEST(HostileBatch, AnInterruptedBatchEndsItsRendersAndThenItself) {
  const ScratchDir dir;
  for (const char* name : {"a.wav", "b.wav"}) {
    cli_test::write_audio(dir / name, {2, 44100, WAV_FLOAT, cli_test::test_signal(HOSTILE_INPUT_FRAMES, 2, 3)});
  }
  fs::create_directory(dir / "out");
  const RunResult result = cli_test::run_sbhost(
      {"render", "-q", "-i", "a.wav", "-i", "b.wav", "--output-dir", "out", "-j", "1", "--block", "1", "--plugin",
       hostile("slow")},
      dir.path(), [&dir](int pid) {
        wait_for_child(pid, [&dir](int render) { return writes_beside_wav_input(render, dir / "out"); });
        kill(pid, SIGINT);
      });
  EXPECT_EQ(result.status, 128 + SIGINT) << result.err;
  EXPECT_NE(result.err.find("sbhost: interrupted by SIGINT; the batch is not complete\n"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("b.wav: not rendered: the batch was interrupted"), std::string::npos) << result.err;
  EXPECT_TRUE(fs::is_empty(dir / "out")) << "nothing written, not even a temporary file";
}

// The same for a validation: its check's child hangs in the entry.
TEST(HostileValidate, AnInterruptedValidationEndsItsChildAndThenItself) {
  const ScratchDir dir;
  int child = 0;
  const RunResult result =
      cli_test::run_sbhost({"validate", "--timeout", "60", "--plugin", fixture("hang")}, dir.path(), [&child](int pid) {
        child = wait_for_child(pid);
        kill(pid, SIGTERM);
      });
  ASSERT_NE(child, 0) << "the validation started no child";
  EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
  EXPECT_EQ(result.err, "sbhost: interrupted by SIGTERM; the validation is not complete\n");
  expect_ended(child, "the check's child");
}

// The same 11 GB to a WAV name: planned as RF64 (the plan shows it without
// rendering a frame).
TEST(HostileSize, AWavPastFourGibIsPlannedAsRf64) {
  const ScratchDir dir;
  cli_test::write_audio(dir / "in.wav", {2, 384000, WAV_FLOAT, cli_test::test_signal(HOSTILE_INPUT_FRAMES, 2, 3)});
  const RunResult result =
      cli_test::run_sbhost({"render", "--dry-run", "-i", "in.wav", "-o", "out.wav", "--tail", "3600"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("output   out.wav: RF64 (RIFF 64), 32 bit float, 2 channels"), std::string::npos)
      << result.out;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.wav"});
  // Under 4 GiB it stays a plain WAV file.
  const RunResult shorter =
      cli_test::run_sbhost({"render", "--dry-run", "-i", "in.wav", "-o", "out.wav", "--tail", "1000"}, dir.path());
  EXPECT_NE(shorter.out.find("output   out.wav: WAV (Microsoft), 32 bit float"), std::string::npos) << shorter.out;
}

// A pre-roll of 600 slow blocks: the bar shows through it, and the summary
// counts its time.
TEST(HostileProgress, ThePrerollShowsProgressAndCountsInTheRealtimeFactor) {
  const ScratchDir dir;
  cli_test::write_audio(dir / "in.wav", {2, 44100, WAV_FLOAT, cli_test::test_signal(10, 2, 3)});
  const RunResult result = cli_test::run_sbhost(
      {"render", "-i", "in.wav", "-o", "out.wav", "--block", "64", "--preroll", "38400", "--plugin", hostile("slow")},
      dir.path(), {}, {}, cli_test::ErrorOutput::Terminal);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("\r[#"), std::string::npos) << "a bar with progress on it:\n" << result.err;
  EXPECT_NE(result.err.find("preroll"), std::string::npos) << result.err;
  // 600 blocks of at least 2 ms: the user waited 1.2 s at least.
  const std::string done = "done     10 frames, 0.000 s of audio in ";
  const auto at = result.out.find(done);
  ASSERT_NE(at, std::string::npos) << result.out;
  EXPECT_GE(std::stod(result.out.substr(at + done.size())), 1.2) << result.out;
}

// What a plug-in declares and what a user gives in numbers and names: a
// record's counts past any real plug-in's, seeds outside 0 to 2^64 - 1,
// an automation file with bytes after a zero, an output name that is an
// extension alone, a setting that automation would override.
INSTANTIATE_TEST_SUITE_P(
    Declared, HostileInput,
    ::testing::Values(
        HostileCase{"InfoOfTensOfMillionsOfParameters",
                    {},
                    {"info", "--json", "--plugin", hostile("many_params")},
                    2,
                    {"many_params.so is not a plug-in sbhost can trust: it declares 30000000 parameters, and a "
                     "plug-in has 0 to 65536"}},
        HostileCase{"RenderThroughTensOfMillionsOfPrograms",
                    {},
                    render_with({"--plugin", hostile("many_programs")}),
                    2,
                    {"many_programs.so is not a plug-in sbhost can trust: it declares 30000000 programs, and a "
                     "plug-in has 0 to 65536"}},
        HostileCase{"DryRunOfTensOfMillionsOfParameters",
                    {},
                    render_with({"--dry-run", "--json", "--plugin", hostile("many_params")}),
                    2,
                    {"it declares 30000000 parameters"}},
        HostileCase{"SeedMinusOne",
                    {},
                    {"validate", "--seed", "-1"},
                    2,
                    {R"(--seed "-1" is not a whole number from 0 to 18446744073709551615)"}},
        HostileCase{"SeedPastTheLargest",
                    {},
                    {"validate", "--seed", "18446744073709551616"},
                    2,
                    {R"(--seed "18446744073709551616" is not a whole number from 0 to 18446744073709551615)"}},
        HostileCase{"AutomationWithBytesAfterAZero",
                    [](const ScratchDir& d) {
                      write_text(d / "moves.json", std::string(R"({"parameters": []})") + '\0' + "{\"x\": 1}");
                    },
                    render_with({"--automation", "moves.json"}),
                    2,
                    {"moves.json: not valid JSON: a zero byte at byte 19 of 27"}},
        HostileCase{"OutputNamedOnlyAnExtension",
                    {},
                    {"render", "-q", "-i", "in.wav", "-o", ".wav"},
                    2,
                    {"the output name .wav is an extension alone: put a name before it, as in out.wav"}},
        HostileCase{"SetAndAutomateTheSameParameter",
                    {},
                    render_with({"--set", "sin mix=0.5", "--automate", "sin mix=0:0.5,0.01:0"}),
                    2,
                    {R"(--set "sin mix=0.5": parameter 4 is automated already by --automate "sin mix=0:0.5,0.01:0")"}}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// Where the tool runs as a user bound by permissions (nobody, when the test
// is root: root may write and read whatever it likes, which hides what a
// user meets). A folder of the user's own, and files in it that are the
// user's, for what needs one.
fs::path users(const fs::path& path) {
  if (is_root()) {
    EXPECT_EQ(lchown(path.c_str(), NOBODY, NOBODY), 0) << path;
  }
  return path;
}

void users_folder(const ScratchDir& d) {
  fs::create_directory(d / "mine");
  users(d / "mine");
}

// The plug-in copied as p.so, which nobody may read, and the user's folder
// for what a command writes.
void unreadable_plugin(const ScratchDir& d) {
  users_folder(d);
  plugin_copy(d);
  fs::permissions(d / "p.so", fs::perms::none);
}

// A folder the user may read and enter but not write.
void locked_folder(const ScratchDir& d) {
  fs::create_directory(d / "locked");
  fs::permissions(d / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
}

// A previous file in the locked folder that anyone may write: only making
// the temporary beside it is refused.
void writable_file_in_locked_folder(const ScratchDir& d) {
  fs::create_directory(d / "locked");
  write_text(d / "locked" / "out.wav", "the previous render");
  fs::permissions(d / "locked" / "out.wav",
                  fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
  fs::permissions(d / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
}

// `name` in the case's folder, which nobody may read.
std::function<void(const ScratchDir&)> unreadable(const char* name, std::function<void(const ScratchDir&)> make) {
  return [name, make = std::move(make)](const ScratchDir& d) {
    make(d);
    fs::permissions(d / name, fs::perms::none);
  };
}

// A state file of the built plug-in, saved by the tool.
void saved_state(const ScratchDir& d) {
  const RunResult saved = cli_test::run_sbhost({"state", "save", "-o", "s.json"}, d.path());
  ASSERT_EQ(saved.status, 0) << saved.err;
}

void copy_input_as(const ScratchDir& d, const char* name) { fs::copy_file(d / "in.wav", d / name); }

// At most `count` processes of the user's, the tool included.
// At most `count` processes for the user. A sanitizer build's leak check at
// exit needs a process of its own, which the limit refuses: it is off there.
std::function<void()> process_limit(rlim_t count) {
  return [count] {
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string without_leaks = options != nullptr ? std::string(options) + ":detect_leaks=0" : "detect_leaks=0";
    setenv("ASAN_OPTIONS", without_leaks.c_str(), 1);
    const rlimit limit{count, count};
    setrlimit(RLIMIT_NPROC, &limit);
  };
}

const char* const ROOT_GIVES = "only root gives a file to another user";

INSTANTIATE_TEST_SUITE_P(
    Permissions, HostileInput,
    ::testing::Values(
        HostileCase{.name = "OutputFolderNotWritable",
                    .prepare = locked_folder,
                    .args = {"render", "-q", "-i", "in.wav", "-o", "locked/out.wav"},
                    .status = 2,
                    .err = {"cannot write locked/out.wav: cannot write in the folder locked: Permission denied"},
                    .as_nobody = true},
        HostileCase{.name = "OutputFolderNotWritableWithoutUnnamedFiles",
                    .prepare = locked_folder,
                    .args = {"render", "-q", "-i", "in.wav", "-o", "locked/out.wav"},
                    .status = 2,
                    .err = {"cannot write locked/out.wav: cannot write in the folder locked: Permission denied"},
                    .as_nobody = true,
                    .environment = NO_UNNAMED_FILES},
        // The file may be written, but the temporary that replaces it whole
        // cannot be made beside it: refused, the file as it was.
        HostileCase{.name = "TemporaryCannotBeMadeBesideTheTarget",
                    .prepare = writable_file_in_locked_folder,
                    .args = {"render", "-q", "-i", "in.wav", "-o", "locked/out.wav"},
                    .status = 2,
                    .err = {"cannot write locked/out.wav: cannot write in the folder locked: Permission denied"},
                    .as_nobody = true},
        HostileCase{.name = "TemporaryCannotBeMadeBesideTheTargetWithoutUnnamedFiles",
                    .prepare = writable_file_in_locked_folder,
                    .args = {"render", "-q", "-i", "in.wav", "-o", "locked/out.wav"},
                    .status = 2,
                    .err = {"cannot write locked/out.wav: cannot write in the folder locked: Permission denied"},
                    .as_nobody = true,
                    .environment = NO_UNNAMED_FILES},
        HostileCase{.name = "ReadOnlyTargetIsKept",
                    .prepare =
                        [](const ScratchDir& d) {
                          users_folder(d);
                          write_text(d / "mine" / "out.wav", "the previous render");
                          fs::permissions(users(d / "mine" / "out.wav"),
                                          fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
                        },
                    .args = {"render", "-q", "-i", "in.wav", "-o", "mine/out.wav"},
                    .status = 2,
                    .err = {"cannot write mine/out.wav: it is read-only; nothing written"},
                    .as_nobody = true},
        // The folder would let a rename replace it, as mv would; the file
        // is not the user's to write, as cp and a shell's > say.
        HostileCase{.name = "AnotherUsersTargetIsKept",
                    .prepare =
                        [](const ScratchDir& d) {
                          users_folder(d);
                          write_text(d / "mine" / "out.wav", "root's render");
                        },
                    .args = {"render", "-q", "-i", "in.wav", "-o", "mine/out.wav"},
                    .status = 2,
                    .err = {"cannot write mine/out.wav: Permission denied; nothing written"},
                    .needs_root = ROOT_GIVES,
                    .as_nobody = true},
        // Writable by all, in a folder like /tmp: the rename at the end
        // would fail, so it is refused before the render.
        HostileCase{.name = "AnotherUsersTargetInAStickyFolderIsKept",
                    .prepare =
                        [](const ScratchDir& d) {
                          fs::create_directory(d / "shared");
                          fs::permissions(d / "shared", fs::perms::all | fs::perms::sticky_bit);
                          write_text(d / "shared" / "out.wav", "root's render");
                          fs::permissions(d / "shared" / "out.wav", fs::perms::all & ~fs::perms::owner_exec &
                                                                        ~fs::perms::group_exec &
                                                                        ~fs::perms::others_exec);
                        },
                    .args = {"render", "-q", "-i", "in.wav", "-o", "shared/out.wav"},
                    .status = 2,
                    .err = {"cannot write shared/out.wav: it is another user's, in a folder where only a file's owner "
                            "may replace it (the sticky bit); nothing written"},
                    .needs_root = ROOT_GIVES,
                    .as_nobody = true},
        HostileCase{.name = "InputUnreadable",
                    .prepare = unreadable("take.wav", [](const ScratchDir& d) { copy_input_as(d, "take.wav"); }),
                    .args = {"render", "-q", "-i", "take.wav", "-o", "out.wav"},
                    .status = 2,
                    .err = {"cannot read take.wav as audio: Permission denied"},
                    .as_nobody = true},
        HostileCase{.name = "RenderThroughAnUnreadablePlugin",
                    .prepare = unreadable_plugin,
                    .args = {"render", "-q", "-i", "in.wav", "-o", "mine/out.wav", "--plugin", "p.so"},
                    .status = 2,
                    .err = {"p.so: cannot open shared object file: Permission denied"},
                    .as_nobody = true},
        HostileCase{.name = "InfoOfAnUnreadablePlugin",
                    .prepare = unreadable("p.so", plugin_copy),
                    .args = {"info", "--plugin", "p.so"},
                    .status = 2,
                    .err = {"p.so: cannot open shared object file: Permission denied"},
                    .as_nobody = true},
        HostileCase{.name = "StateOfAnUnreadablePlugin",
                    .prepare = unreadable_plugin,
                    .args = {"state", "save", "--plugin", "p.so", "-o", "mine/s.json"},
                    .status = 2,
                    .err = {"p.so: cannot open shared object file: Permission denied"},
                    .as_nobody = true},
        // A plug-in that does not load fails validation: its report says why.
        HostileCase{.name = "ValidateAnUnreadablePlugin",
                    .prepare = unreadable("p.so", plugin_copy),
                    .args = {"validate", "--plugin", "p.so"},
                    .status = 1,
                    .as_nobody = true},
        HostileCase{
            .name = "AutomationUnreadable",
            .prepare = unreadable("moves.json",
                                  [](const ScratchDir& d) { write_text(d / "moves.json", R"({"parameters": []})"); }),
            .args = render_with({"--automation", "moves.json"}),
            .status = 2,
            .err = {"cannot read --automation file moves.json: Permission denied"},
            .as_nobody = true},
        HostileCase{.name = "RenderStateUnreadable",
                    .prepare = unreadable("s.json", saved_state),
                    .args = render_with({"--state", "s.json"}),
                    .status = 2,
                    .err = {"cannot read state file s.json: Permission denied"},
                    .as_nobody = true},
        HostileCase{.name = "StateShowUnreadable",
                    .prepare = unreadable("s.json", saved_state),
                    .args = {"state", "show", "s.json"},
                    .status = 2,
                    .err = {"cannot read state file s.json: Permission denied"},
                    .as_nobody = true},
        HostileCase{.name = "StateSaveFromAnUnreadableState",
                    .prepare = unreadable("s.json", saved_state),
                    .args = {"state", "save", "--state", "s.json", "-o", "t.json"},
                    .status = 2,
                    .err = {"cannot read state file s.json: Permission denied"},
                    .as_nobody = true},
        HostileCase{.name = "ArdourSessionUnreadable",
                    .prepare = unreadable("song.ardour",
                                          [](const ScratchDir& d) {
                                            users_folder(d);
                                            write_text(d / "song.ardour", "<Session/>");
                                          }),
                    .args = {"state", "from-ardour", "song.ardour", "--route", "Vocals", "-o", "mine/s.json"},
                    .status = 2,
                    .err = {"cannot read Ardour session song.ardour: Permission denied"},
                    .as_nobody = true},
        // Said once, before any render starts, not once for every file.
        HostileCase{.name = "BatchFolderNotWritable",
                    .prepare =
                        [](const ScratchDir& d) {
                          locked_folder(d);
                          copy_input_as(d, "b.wav");
                        },
                    .args = {"render", "-q", "-i", "in.wav", "-i", "b.wav", "--output-dir", "locked"},
                    .status = 2,
                    .err = {"cannot write the batch into locked: Permission denied; nothing rendered"},
                    .as_nobody = true},
        HostileCase{.name = "JunitReportInAFolderItCannotWrite",
                    .prepare = locked_folder,
                    .args = {"validate", "--only", "load", "--junit", "locked/report.xml"},
                    .status = 2,
                    .err = {"cannot write locked/report.xml: cannot write in the folder locked: Permission denied"},
                    .as_nobody = true},
        HostileCase{.name = "StateSavedInAFolderItCannotWrite",
                    .prepare = locked_folder,
                    .args = {"state", "save", "-o", "locked/s.json"},
                    .status = 2,
                    .err = {"cannot write locked/s.json: cannot write in the folder locked: Permission denied"},
                    .as_nobody = true},
        // Out of processes, a scan or a validation cannot judge the
        // plug-in: an error of its own, not a plug-in that failed.
        HostileCase{.name = "ScanOutOfProcesses",
                    .prepare = scan_folder,
                    .args = {"scan", "vst"},
                    .status = 2,
                    .err = {"cannot scan vst/good/sine_boost.so: cannot start a child: Resource temporarily "
                            "unavailable; the scan is not complete"},
                    .as_nobody = true,
                    .in_child = process_limit(1)},
        HostileCase{.name = "ValidateOutOfProcessesKeepsTheReport",
                    .prepare =
                        [](const ScratchDir& d) {
                          users_folder(d);
                          write_text(d / "mine" / "report.xml", "the previous report");
                          users(d / "mine" / "report.xml");
                        },
                    .args = {"validate", "--json", "--only", "load", "--junit", "mine/report.xml"},
                    .status = 2,
                    .err = {"cannot run the check load: cannot start a child: Resource temporarily unavailable; the "
                            "validation is not complete"},
                    .as_nobody = true,
                    .in_child = process_limit(1)},
        HostileCase{.name = "BatchOutOfProcesses",
                    .prepare =
                        [](const ScratchDir& d) {
                          batch_folder(d);
                          users(d / "out");
                        },
                    .args = BATCH,
                    .status = 2,
                    .err = {"sbhost: error: in.wav: not rendered: cannot start a render: Resource temporarily "
                            "unavailable\n"},
                    .as_nobody = true,
                    .in_child = process_limit(1)}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// Files the newer subcommands read and write, as the cases above try them
// for render: what a state is made from is never replaced by it, every
// name is fixed before the plug-in's code runs, and their writes fail as
// render's do.
INSTANTIATE_TEST_SUITE_P(
    States, HostileInput,
    ::testing::Values(
        HostileCase{.name = "StateSavedOverThePlugin",
                    .prepare = plugin_copy,
                    .args = {"state", "save", "--plugin", "p.so", "-o", "p.so"},
                    .status = 2,
                    .err = {"cannot write p.so: it is the plug-in; nothing written"}},
        HostileCase{.name = "StateSavedOverTheStateItLoads",
                    .prepare = saved_state,
                    .args = {"state", "save", "--state", "s.json", "-o", "s.json"},
                    .status = 2,
                    .err = {"cannot write s.json: it is the state file s.json; nothing written"}},
        HostileCase{.name = "StateFromArdourOverTheSession",
                    .prepare = [](const ScratchDir& d) { write_text(d / "song.ardour", "<Session/>"); },
                    .args = {"state", "from-ardour", "song.ardour", "--route", "Vocals", "-o", "song.ardour"},
                    .status = 2,
                    .err = {"cannot write song.ardour: it is the session song.ardour; nothing written"}},
        HostileCase{.name = "RenderOutputIsAHardLinkToTheState",
                    .prepare =
                        [](const ScratchDir& d) {
                          saved_state(d);
                          fs::create_hard_link(d / "s.json", d / "out.wav");
                        },
                    .args = render_with({"--state", "s.json"}),
                    .status = 2,
                    .err = {"cannot write out.wav: it is the state file s.json; nothing written"}},
        HostileCase{.name = "BatchOutputIsTheState",
                    .prepare =
                        [](const ScratchDir& d) {
                          saved_state(d);
                          batch_folder(d);
                          fs::create_symlink("../s.json", d / "out" / "in.wav");
                        },
                    .args = render_with({"--state", "s.json"}, BATCH),
                    .status = 2,
                    .err = {"-i in.wav would be rendered to out/in.wav, which is the state file s.json; nothing "
                            "rendered"}},
        HostileCase{.name = "StateSavedThroughAPluginThatChangesTheWorkingFolder",
                    .prepare = saved_state,
                    .args = {"state", "save", "--plugin", hostile("chdir"), "--state", "s.json", "--state-any-plugin",
                             "-o", "t.json"},
                    .status = 0,
                    .check =
                        [](const ScratchDir& d) {
                          EXPECT_EQ(d.entries(), (std::vector<std::string>{"in.wav", "s.json", "t.json"}));
                          EXPECT_NE(read_text(d / "t.json").find("\"sbhost-state\""), std::string::npos);
                        }},
        HostileCase{.name = "StateSaveFileSizeLimit",
                    .args = {"state", "save", "-o", "s.json"},
                    .status = 128 + SIGXFSZ,
                    .err = {"sbhost: error: cannot write s.json: File too large\n"},
                    .environment = NO_UNNAMED_FILES,
                    .in_child = file_size_limit(64)},
        HostileCase{.name = "StateShowJsonToAFullStandardOutput",
                    .prepare = saved_state,
                    .args = {"state", "show", "--json", "s.json"},
                    .status = 2,
                    .err = {"sbhost: error: cannot write standard output: No space left on device\n"},
                    .in_child = full_stream(STDOUT_FILENO)},
        HostileCase{.name = "ScanJsonToAFullStandardOutput",
                    .prepare = scan_folder,
                    .args = {"scan", "--json", "vst"},
                    .status = 2,
                    .err = {"sbhost: error: cannot write standard output: No space left on device\n"},
                    .in_child = full_stream(STDOUT_FILENO)},
        // Short enough to stay in the stream's buffer until the end.
        HostileCase{.name = "VersionToAFullStandardOutput",
                    .args = {"--version"},
                    .status = 2,
                    .err = {"sbhost: error: cannot write standard output: No space left on device\n"},
                    .in_child = full_stream(STDOUT_FILENO)},
        HostileCase{.name = "ValidateAFifo",
                    .prepare = [](const ScratchDir& d) { make_fifo(d / "p.so"); },
                    .args = {"validate", "--plugin", "p.so"},
                    .status = 2,
                    .err = {"cannot validate: the plug-in p.so is a FIFO, not a regular file"}},
        // The render said which write failed: not a crash by SIGXFSZ.
        HostileCase{.name = "BatchFileSizeLimit",
                    .prepare = batch_folder,
                    .args = BATCH,
                    .status = 2,
                    .err = {"sbhost: error: in.wav: cannot write out/in.wav: File too large\n"},
                    .check = out_is_empty,
                    .in_child = file_size_limit(4096)}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// Validation refuses the record in its load check, at once.
TEST(HostileValidate, RefusesTensOfMillionsOfParametersInTheLoadCheck) {
  const ScratchDir dir;
  const RunResult result =
      cli_test::run_sbhost({"validate", "--json", "--only", "load", "--plugin", hostile("many_params")}, dir.path());
  EXPECT_EQ(result.status, 1) << result.err;
  const nlohmann::json report = nlohmann::json::parse(result.out);
  ASSERT_FALSE(report.at("checks").empty()) << result.out;
  EXPECT_EQ(report.at("checks").at(0).at("name"), "load");
  EXPECT_NE(report.at("checks").at(0).at("message").get<std::string>().find("declares 30000000 parameters"),
            std::string::npos)
      << result.out;
}

// A time limit of 0.3 s ends a library that never returns in well under a
// second, and says 0.3 s: cut to whole seconds it would say 0 or 1 s and
// take a second.
TEST(HostileScan, AFractionOfASecondIsTheLimit) {
  const ScratchDir dir;
  fs::create_directory(dir / "vst");
  fs::copy_file(fixture("hang"), dir / "vst" / "hang.so");
  const auto start = std::chrono::steady_clock::now();
  const RunResult result = cli_test::run_sbhost({"scan", "--timeout", "0.3", "vst"}, dir.path());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out, "vst/hang.so  timed out after 0.3 s\n");
  EXPECT_LT(seconds, 1.0);
}

// Makes folders of 200-byte names inside each other below `top`, deeper
// than a path can name, through descriptors.
void make_deep_folders(const fs::path& top, int depth) {
  const std::string name(200, 'd');
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  close(fd);
}

// Removes what make_deep_folders made, which a path cannot reach.
void remove_deep_folders(int parent, const std::string& name) {
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    return;
  }
  remove_deep_folders(fd, std::string(200, 'd'));
  close(fd);
  unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// What a scan cannot examine it reports with the reason, never skips: a
// path longer than the system allows, a link named as a library that leads
// nowhere (a link to nothing named otherwise is no library: not reported).
TEST(HostileScan, ReportsWhatItCannotExamine) {
  const ScratchDir dir;
  scan_folder(dir);
  make_deep_folders(dir / "vst", 21);
  fs::create_symlink("nowhere.so", dir / "vst" / "gone.so");
  fs::create_symlink("nowhere", dir / "vst" / "gone.txt");
  const RunResult result = cli_test::run_sbhost({"scan", "vst"}, dir.path());
  const RunResult json = cli_test::run_sbhost({"scan", "--json", "vst"}, dir.path());
  const int top = open((dir / "vst").c_str(), O_RDONLY | O_DIRECTORY);
  remove_deep_folders(top, std::string(200, 'd'));
  close(top);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("sbhost: scanned 1 library in 1 folder: 1 ok, 0 not; 2 entries not examined\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.out.find("vst/gone.so  a link to nothing\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("gone.txt"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("dddd  cannot examine it: its path of "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(" bytes is longer than the system allows\n"), std::string::npos) << result.out;
  EXPECT_EQ(json.status, 1) << json.err;
  const nlohmann::json scan = nlohmann::json::parse(json.out);
  ASSERT_EQ(scan.at("unexamined").size(), 2U) << json.out;
  EXPECT_EQ(scan.at("plugins").size(), 1U) << json.out;
}

// A name's bytes read back from its JSON form: \xHH is a byte, \\ a
// backslash.
std::string name_bytes(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      bytes += '\\';
      ++i;
    } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      bytes += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

// File names that are not UTF-8 (and one with a backslash, which the
// escaping must tell from an escape) come back exactly from every JSON
// output.
TEST(HostileNames, NamesThatAreNotUtf8ReadBackFromJson) {
  const ScratchDir dir;
  const std::string plugin = "caf\xe9\\x41.so";
  const std::string input = "in\xff.wav";
  const std::string output = "\xc3(out.wav";
  fs::create_directory(dir / "vst");
  fs::copy_file(SB_PLUGIN_PATH, dir / "vst" / plugin);
  cli_test::write_audio(dir / input, {2, 44100, WAV_FLOAT, cli_test::test_signal(HOSTILE_INPUT_FRAMES, 2, 3)});
  const std::string plugin_path = (dir / "vst" / plugin).string();
  const auto ends_as = [](const nlohmann::json& value, const std::string& name) {
    const std::string bytes = name_bytes(value.get<std::string>());
    EXPECT_TRUE(bytes.size() >= name.size() && bytes.compare(bytes.size() - name.size(), name.size(), name) == 0)
        << value;
  };

  const RunResult info = cli_test::run_sbhost({"info", "--json", "--plugin", plugin_path}, dir.path());
  ASSERT_EQ(info.status, 0) << info.err;
  ends_as(nlohmann::json::parse(info.out).at("plugin"), plugin);

  const RunResult dry = cli_test::run_sbhost(
      {"render", "--dry-run", "--json", "-i", input, "-o", output, "--plugin", plugin_path}, dir.path());
  ASSERT_EQ(dry.status, 0) << dry.err;
  const nlohmann::json plan = nlohmann::json::parse(dry.out);
  ends_as(plan.at("plugin").at("path"), plugin);
  ends_as(plan.at("input").at("path"), input);
  ends_as(plan.at("output").at("path"), output);

  const RunResult validate =
      cli_test::run_sbhost({"validate", "--json", "--only", "load", "--plugin", plugin_path}, dir.path());
  ASSERT_EQ(validate.status, 0) << validate.err;
  ends_as(nlohmann::json::parse(validate.out).at("plugin"), plugin);

  const RunResult scan = cli_test::run_sbhost({"scan", "--json", "vst"}, dir.path());
  ASSERT_EQ(scan.status, 0) << scan.err;
  ends_as(nlohmann::json::parse(scan.out).at("plugins").at(0).at("path"), plugin);

  // A state names its library; read back and written again, the name stays.
  const RunResult saved = cli_test::run_sbhost({"state", "save", "--plugin", plugin_path, "-o", "s.json"}, dir.path());
  ASSERT_EQ(saved.status, 0) << saved.err;
  const nlohmann::json state = nlohmann::json::parse(read_text(dir / "s.json"));
  EXPECT_EQ(name_bytes(state.at("plugin").at("library").get<std::string>()), plugin) << state.at("plugin");
  const RunResult shown = cli_test::run_sbhost({"state", "show", "--json", "s.json"}, dir.path());
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, read_text(dir / "s.json"));
}

// The loader's reason is given once, after the path it names; a value
// outside 0 to 1, whose text the plug-in makes for values inside (-1 reads
// as "100"), is said to be outside.
TEST(HostileWords, TheLoaderAndAValueOutsideTheRangeAreToldTruly) {
  const ScratchDir dir;
  write_text(dir / "junk.so", "not a library");
  const RunResult junk = cli_test::run_sbhost({"info", "--plugin", "junk.so"}, dir.path());
  EXPECT_EQ(junk.status, 2);
  EXPECT_NE(junk.err.find("junk.so: file too short"), std::string::npos) << junk.err;
  EXPECT_EQ(junk.err.find("junk.so"), junk.err.rfind("junk.so")) << "the path once:\n" << junk.err;

  const RunResult set =
      cli_test::run_sbhost({"render", "--dry-run", "-o", "out.wav", "--set", "sin mix=-1"}, dir.path());
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_NE(set.out.find("set      Sin Mix = -1: 100 [%] (a value outside 0 to 1: the plug-in's text may not describe "
                         "it)\n"),
            std::string::npos)
      << set.out;
}

}  // namespace
