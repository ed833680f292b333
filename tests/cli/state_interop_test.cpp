// States of effects that Debian ships, through files: DPF's effects exchange
// values alone, LSP's and Dragonfly's flag chunks. A test whose plug-in is
// not installed reports itself skipped.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/state_round_trip.h"

namespace {

struct DebianStatefulEffect {
  const char* name;
  const char* path;
  std::vector<std::string> made;  // --program and --set options
  bool chunks;                    // its flags say it exchanges programs as chunks
};

void PrintTo(const DebianStatefulEffect& e, std::ostream* os) { *os << e.name; }

class DebianStateTest : public ::testing::TestWithParam<DebianStatefulEffect> {};

TEST_P(DebianStateTest, RoundTripsThroughAFile) {
  const DebianStatefulEffect& e = GetParam();
  if (!std::filesystem::exists(e.path)) {
    GTEST_SKIP() << e.path << " is not installed";
  }
  const cli_test::ScratchDir dir;
  cli_test::write_audio(dir / "in.wav", {2, 44100, cli_test::WAV_FLOAT, cli_test::test_signal(22050, 2, 11)});
  const nlohmann::json state = cli_test::expect_state_round_trip(dir, e.path, e.made);
  EXPECT_EQ(state.contains("chunks"), e.chunks);
  if (e.chunks) {
    EXPECT_GT(state.at("chunks").at("bank").at("size"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Debian, DebianStateTest,
    ::testing::Values(DebianStatefulEffect{"DpfThreeBandEq", "/usr/lib/vst/3BandEQ-vst.so", {"--set", "1=0.8"}, false},
                      DebianStatefulEffect{"LspCompressor",
                                           "/usr/lib/vst/lsp-plugins/compressor-stereo.so",
                                           {"--set", "g_out=0.3", "--set", "5=0.3"},
                                           true},
                      DebianStatefulEffect{"DragonflyRoom",
                                           "/usr/lib/lxvst/DragonflyRoomReverb-vst.so",
                                           {"--set", "dry level=0.5", "--set", "2=0.3"},
                                           true}),
    [](const ::testing::TestParamInfo<DebianStatefulEffect>& info) { return std::string(info.param.name); });

}  // namespace
