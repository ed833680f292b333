// What render does to files around it: never the input, never a read-only
// file, links and permission bits kept, the encoding a container can hold,
// a warning for a truncated input or clipped samples, and only readable
// files written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/cli_support.h"

namespace {

using cli_test::Audio;
using cli_test::read_audio;
using cli_test::ScratchDir;
namespace fs = std::filesystem;

using cli_test::WAV_FLOAT;
// The truncated-input case spells this number out in its expected warning (1000 stated, 900
// found), so the two must change together.
constexpr std::int64_t OUTPUT_TEST_FRAMES = 1000;

using cli_test::read_text;

unsigned mode_of(const fs::path& path) {
  // stat follows symbolic links, so a link gives its target's mode. The mask drops the file type
  // and keeps the permission, set-id and sticky bits: 0100640 becomes 0640. A file that cannot be
  // examined gives 0, which no case expects.
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode) & 07777U : 0U;
}

// One run of render: prepare sets up the folder, args complete the command line, status and err
// say how it must end, and check looks at the files afterwards.
struct OutputCase {
  const char* name;
  // May be left empty, as the test body asks before it calls.
  std::function<void(const ScratchDir&)> prepare;  // besides in.wav, 1000 stereo frames
  std::vector<std::string> args;                   // after "render -i in.wav"
  int status;
  // An empty text is a strict demand, not a missing one: a single unexpected warning fails the
  // case.
  std::string err;  // part of standard error; empty: nothing on it
  // Called without a test for emptiness, and an empty std::function throws, so every case needs
  // one.
  std::function<void(const ScratchDir&)> check;
};

// The test's parameter is a tuple, which gtest prints element by element; this overload serves the
// OutputCase in it.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

// Each case runs twice: with the output an unnamed file until it is
// complete, and with a hidden temporary name instead, as on file systems
// without unnamed files (NFS, CIFS, FAT, FUSE): the seam
// SBHOST_TEST_NO_UNNAMED_FILES takes that way on the test machines' file
// systems, which all have unnamed files, without a FUSE mount.
class OutputFileTest : public ::testing::TestWithParam<std::tuple<OutputCase, bool>> {};

TEST_P(OutputFileTest, Render) {
  const OutputCase& c = std::get<0>(GetParam());
  const bool hidden_name = std::get<1>(GetParam());
  const ScratchDir dir;
  // Written before prepare runs, so that a case can link to the input, shorten it or replace it.
  cli_test::write_audio(dir / "in.wav", {2, 44100, WAV_FLOAT, cli_test::test_signal(OUTPUT_TEST_FRAMES, 2, 3)});
  if (c.prepare) {
    c.prepare(dir);
  }
  // Taken after prepare, so that a case's own changes to the input are not mistaken for the
  // tool's.
  const std::string input = read_text(dir / "in.wav");
  // The -q is what lets the test demand an empty standard output below, for successful and refused
  // renders alike.
  std::vector<std::string> args{"render", "-q", "-i", "in.wav"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  std::vector<std::pair<std::string, std::string>> environment;
  if (hidden_name) {
    // Only the child gets the variable, through run_sbhost.
    environment.emplace_back("SBHOST_TEST_NO_UNNAMED_FILES", "1");
  }
  const auto result = cli_test::run_sbhost(args, dir.path(), {}, environment);
  EXPECT_EQ(result.status, c.status) << result.err;
  if (c.err.empty()) {
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
  EXPECT_EQ(result.out, "") << "--quiet";
  if (std::find(c.args.begin(), c.args.end(), "in.wav") == c.args.end()) {
    EXPECT_EQ(read_text(dir / "in.wav"), input) << "the input is never touched";
  }
  // Runs for every case, refused or rendered, so the cases' own checks need not look for
  // leftovers.
  for (const std::string& name : dir.entries()) {
    EXPECT_NE(name.front(), '.') << "a temporary file is left: " << name;
  }
  // Comes last, after the checks that all cases share, and sees the folder as the tool left it.
  c.check(dir);
}

// Combine pairs each case with false and true, so a new OutputCase is run both ways without
// further work.
INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputFileTest,
    ::testing::Combine(
        ::testing::Values(OutputCase{"SameFileAsInput",
                                     {},
                                     {"-o", "in.wav"},
                                     2,
                                     "-o in.wav is the input file",
                                     [](const ScratchDir& d) {
                                       // The list is exact: an extra file of any name would fail
                                       // it.
                                       EXPECT_EQ(d.entries(), std::vector<std::string>{"in.wav"});
                                     }},
                          OutputCase{"HardLinkToInput",
                                     [](const ScratchDir& d) { fs::create_hard_link(d / "in.wav", d / "same.wav"); },
                                     {"-o", "same.wav"},
                                     2,
                                     "-o same.wav is the input file",
                                     [](const ScratchDir& d) {
                                       // Shows that same.wav was not replaced by a render. A write
                                       // through the shared file would change both names alike,
                                       // and the comparison of in.wav with its earlier content
                                       // catches that.
                                       EXPECT_EQ(read_text(d / "same.wav"), read_text(d / "in.wav"));
                                     }},
                          OutputCase{"SymlinkToInput",
                                     [](const ScratchDir& d) { fs::create_symlink("in.wav", d / "link.wav"); },
                                     {"-o", "link.wav"},
                                     2,
                                     "-o link.wav is the input file",
                                     [](const ScratchDir& d) { EXPECT_TRUE(fs::is_symlink(d / "link.wav")); }},
                          // The link stays a link; the file it points to gets the render.
                          OutputCase{
                              "SymlinkOutput",
                              [](const ScratchDir& d) {
                                // The folder must exist before the stream opens a file in it,
                                // since an ofstream creates no directories.
                                fs::create_directory(d / "renders");
                                // The stream is a temporary, closed at the end of the statement,
                                // so the text is on file before the tool starts.
                                std::ofstream(d / "renders" / "take.wav") << "the previous render";
                                // A relative target is resolved from the folder of the link, not
                                // from the working directory of the test.
                                fs::create_symlink("renders/take.wav", d / "link.wav");
                              },
                              {"-o", "link.wav"},
                              0,
                              "",
                              [](const ScratchDir& d) {
                                EXPECT_TRUE(fs::is_symlink(d / "link.wav"));
                                // The old text is no audio file, so reading 1000 frames here
                                // proves that the target itself was replaced.
                                EXPECT_EQ(read_audio(d / "renders" / "take.wav").frames(), OUTPUT_TEST_FRAMES);
                                // Had the render been put in place of the link or beside it, this
                                // list or the link test above would show it.
                                EXPECT_EQ(d.entries(), (std::vector<std::string>{"in.wav", "link.wav", "renders"}));
                              }},
                          OutputCase{"ReadOnlyOutput",
                                     [](const ScratchDir& d) {
                                       std::ofstream(d / "out.wav") << "keep me";
                                       // Set after the text is written, because a read-only file
                                       // could not be opened for writing. Renaming another file
                                       // over it needs write permission on the folder only, so the
                                       // mode alone would not preserve it.
                                       chmod((d / "out.wav").c_str(), 0444);
                                     },
                                     {"-o", "out.wav"},
                                     2,
                                     "cannot write out.wav: it is read-only; nothing written",
                                     [](const ScratchDir& d) { EXPECT_EQ(read_text(d / "out.wav"), "keep me"); }},
                          OutputCase{"ExistingOutputKeepsItsPermissions",
                                     [](const ScratchDir& d) {
                                       std::ofstream(d / "out.wav") << "the previous render";
                                       // A mode that a newly created file would not usually get:
                                       // with the common umask of 022 that would be 0644.
                                       chmod((d / "out.wav").c_str(), 0640);
                                     },
                                     {"-o", "out.wav"},
                                     0,
                                     "",
                                     [](const ScratchDir& d) {
                                       // Needed together with the frame count: the old file left
                                       // alone would also keep its mode.
                                       EXPECT_EQ(mode_of(d / "out.wav"), 0640U);
                                       EXPECT_EQ(read_audio(d / "out.wav").frames(), OUTPUT_TEST_FRAMES);
                                     }},
                          OutputCase{"FlacWithoutFormatIs24BitPcm",
                                     {},
                                     {"-o", "out.flac"},
                                     0,
                                     "",
                                     [](const ScratchDir& d) {
                                       const Audio out = read_audio(d / "out.flac");
                                       // libsndfile keeps container and encoding in one number, so
                                       // this checks both at once.
                                       EXPECT_EQ(out.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
                                       EXPECT_EQ(out.frames(), OUTPUT_TEST_FRAMES);
                                     }},
                          // 100 frames of 8 bytes short of what the header states.
                          OutputCase{"TruncatedInput",
                                     [](const ScratchDir& d) {
                                       // Only the end of the file goes; the header still states
                                       // 1000 frames. A frame is 2 channels of 4 bytes, so 800
                                       // bytes are 100 frames and 900 remain. This relies on the
                                       // samples being the last thing in the file.
                                       fs::resize_file(d / "in.wav", fs::file_size(d / "in.wav") - 800);
                                     },
                                     {"-o", "out.wav"},
                                     0,
                                     "sbhost: warning: in.wav ended after 900 frames; its header states 1000\n",
                                     [](const ScratchDir& d) { EXPECT_EQ(read_audio(d / "out.wav").frames(), 900); }},
                          OutputCase{"NoFramesGiveAnEmptyWav",
                                     [](const ScratchDir& d) {
                                       // Overwrites the 1000-frame input that the test body has
                                       // just written with one that has a header and no samples.
                                       cli_test::write_audio(d / "in.wav", {2, 44100, WAV_FLOAT, {}});
                                     },
                                     {"-o", "out.wav"},
                                     0,
                                     "",
                                     [](const ScratchDir& d) {
                                       const Audio out = read_audio(d / "out.wav");
                                       EXPECT_EQ(out.frames(), 0);
                                       // An empty file must still be a valid one, with a header
                                       // that states the channels.
                                       EXPECT_EQ(out.channels, 2);
                                     }},
                          OutputCase{
                              "NoFramesCannotBeFlac",
                              [](const ScratchDir& d) {
                                cli_test::write_audio(d / "in.wav", {2, 44100, WAV_FLOAT, {}});
                              },
                              {"-o", "out.flac"},
                              2,
                              "the render has no frames, and a FLAC file cannot hold none; nothing written",
                              [](const ScratchDir& d) { EXPECT_EQ(d.entries(), std::vector<std::string>{"in.wav"}); }},
                          OutputCase{"ClippedPcmIsCountedOnce",
                                     {},
                                     {"-o", "out.wav", "--format", "pcm16", "--set", "24dB Boost=1"},
                                     0,
                                     "sbhost: warning: ",
                                     [](const ScratchDir& d) {
                                       // Clipping alters sample values and never the length, so
                                       // the render must still be complete.
                                       EXPECT_EQ(read_audio(d / "out.wav").frames(), OUTPUT_TEST_FRAMES);
                                     }},
                          OutputCase{"FloatIsNeverClipped",
                                     {},
                                     {"-o", "out.wav", "--set", "24dB Boost=1"},
                                     0,
                                     "",
                                     [](const ScratchDir& d) {
                                       // The same setting as in the case before, without pcm16.
                                       // Float samples can hold values beyond 1.0, so the empty
                                       // err above demands that no warning appears.
                                       EXPECT_EQ(read_audio(d / "out.wav").frames(), OUTPUT_TEST_FRAMES);
                                     }}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<OutputCase, bool>>& info) {
      // Gives names such as SymlinkOutputHiddenName and SymlinkOutputUnnamed. The suffix keeps the
      // two runs of a case apart, as gtest requires unique names.
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "HiddenName" : "Unnamed");
    });

}  // namespace
