// sbhost with effects that Debian ships (dpf-plugins-vst, lsp-plugins-vst,
// dragonfly-reverb-vst), as a user would try them. A test whose plug-in is
// not installed reports itself skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_support.h"

namespace {

using cli_test::run_sbhost;
using cli_test::ScratchDir;

// Half a second at the 44100 Hz the input is written with (22050 / 44100 = 0.5). The output must
// have the same length, because the render asks for no tail.
constexpr std::int64_t INTEROP_FRAMES = 22050;

// One row of the table at the end of the suite. The name becomes part of a gtest name, so it must
// be unique and made of letters and digits.
struct DebianEffect {
  const char* name;
  const char* path;
  // Handed to --set as one argument, so a space in it needs no quoting.
  const char* setting;  // PARAM=VALUE
  const char* title;    // the parameter's title as the plug-in gives it
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// the type. Without it a failure would print the struct's raw bytes.
void PrintTo(const DebianEffect& e, std::ostream* os) { *os << e.name; }

class DebianEffectTest : public ::testing::TestWithParam<DebianEffect> {};

TEST_P(DebianEffectTest, InfoAndRenderWork) {
  const DebianEffect& e = GetParam();
  if (!std::filesystem::exists(e.path)) {
    // GTEST_SKIP returns from the test body, so nothing below runs without the plug-in.
    GTEST_SKIP() << e.path << " is not installed";
  }
  const ScratchDir dir;
  cli_test::write_audio(dir / "in.wav", {2, 44100, cli_test::WAV_FLOAT, cli_test::test_signal(INTEROP_FRAMES, 2, 9)});

  const auto info = run_sbhost({"info", "--json", "--plugin", e.path}, dir.path());
  // Has to stop the test here: parse throws on text that is not JSON.
  ASSERT_EQ(info.status, 0) << info.err;
  const nlohmann::json record = nlohmann::json::parse(info.out);
  // Kept for the render below, whose file must have as many channels as the plug-in reports
  // outputs.
  const int outputs = record.at("outputs");
  bool titled = false;
  for (const nlohmann::json& param : record.at("params")) {
    // Compares the title exactly, case included, while the setting may spell it differently.
    titled = titled || param.at("title") == e.title;
  }
  EXPECT_TRUE(titled) << e.title << " in " << info.out;
  EXPECT_EQ(run_sbhost({"info", "--plugin", e.path}, dir.path()).status, 0);

  const auto render =
      run_sbhost({"render", "--plugin", e.path, "-i", "in.wav", "-o", "out.wav", "--set", e.setting}, dir.path());
  ASSERT_EQ(render.status, 0) << render.err;
  // The report must show the plug-in's own title, not the spelling on the command line: "dry
  // level=0.5" has to come back as "Dry Level = ".
  EXPECT_NE(render.out.find(std::string("set      ") + e.title + " = "), std::string::npos) << render.out;
  const cli_test::Audio out = cli_test::read_audio(dir / "out.wav");
  EXPECT_EQ(out.channels, outputs);
  EXPECT_EQ(out.frames(), INTEROP_FRAMES);
  // 1e-4 of full scale is -80 dB. One sample above it in either direction is enough.
  const bool sounds = std::any_of(out.samples.begin(), out.samples.end(), [](float s) { return std::fabs(s) > 1e-4F; });
  EXPECT_TRUE(sounds) << "the output is silent";
}

INSTANTIATE_TEST_SUITE_P(
    Debian, DebianEffectTest,
    ::testing::Values(
        DebianEffect{"DpfMVerb", "/usr/lib/vst/MVerb-vst.so", "damping=0.25", "Damping"},
        DebianEffect{"LspCompressor", "/usr/lib/vst/lsp-plugins/compressor-stereo.so", "g_out=0.3", "g_out"},
        DebianEffect{"DragonflyRoom", "/usr/lib/lxvst/DragonflyRoomReverb-vst.so", "dry level=0.5", "Dry Level"}),
    [](const ::testing::TestParamInfo<DebianEffect>& info) { return std::string(info.param.name); });

// Every effect of those packages loads in the scan.
TEST(DebianScan, FindsNoFailureAmongTheEffects) {
  std::vector<std::string> folders;
  for (const char* folder : {"/usr/lib/vst/lsp-plugins", "/usr/lib/lxvst"}) {
    if (std::filesystem::is_directory(folder)) {
      folders.emplace_back(folder);
    }
  }
  // Fewer than two folders means that one of the two directories above is missing.
  if (!std::filesystem::exists("/usr/lib/vst/MVerb-vst.so") || folders.size() < 2) {
    GTEST_SKIP() << "dpf-plugins-vst, lsp-plugins-vst or dragonfly-reverb-vst is not installed";
  }
  const ScratchDir dir;
  // dpf-plugins-vst's libraries lie beside other packages' in /usr/lib/vst.
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/vst")) {
    // find gives 0 only for a name that begins with "Za", and npos for one without it, so
    // MVerb-vst.so passes. The extension test leaves out subfolders such as lsp-plugins, which is
    // scanned by its own path.
    if (entry.path().extension() == ".so" && entry.path().filename().string().find("Za") != 0) {
      std::filesystem::create_symlink(entry.path(), dir / entry.path().filename());
    }
  }
  folders.push_back(dir.path().string());
  std::vector<std::string> args{"scan", "--json"};
  args.insert(args.end(), folders.begin(), folders.end());
  const auto result = run_sbhost(args, dir.path());
  // Both 0 and 1 go on to the parsing; which of them is right is settled below from the entries.
  ASSERT_LE(result.status, 1) << result.err;
  const nlohmann::json scan = nlohmann::json::parse(result.out);
  // lsp-plugins-vst's core library is no plug-in at all: not a failure.
  bool all_ok = true;
  for (const nlohmann::json& entry : scan.at("plugins")) {
    // An entry counts against the scan only if it is a plug-in and did not load.
    all_ok = all_ok && (entry.at("ok").get<bool>() || !entry.at("plugin").get<bool>());
  }
  EXPECT_EQ(result.status, all_ok ? 0 : 1);
  std::size_t effects = 0;
  for (const nlohmann::json& entry : scan.at("plugins")) {
    SCOPED_TRACE(entry.dump());
    const std::string result = entry.at("result");
    // Instruments load but are no effects; lsp-plugins-vst's shared core
    // library exports no entry at all.
    if (entry.value("kind", "") == "instrument" ||
        result.find("exports neither VSTPluginMain nor main") != std::string::npos) {
      continue;
    }
    EXPECT_TRUE(entry.at("ok").get<bool>());
    ++effects;
  }
  // Keeps the loop from passing when it has skipped nearly everything: 100 effects fail, 101 pass.
  EXPECT_GT(effects, 100U) << "lsp-plugins-vst alone has more";
}

}  // namespace
