// The round trip of a plug-in's state through files, for our plug-in, the
// fixtures and other makers' effects alike: saved after --program and --set,
// saved again from that state, and rendered from it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_support.h"

namespace cli_test {

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// `made` (--program and --set options) into a state; that state saved
// again gives the same document, and a render of in.wav in `dir` with
// --state is the render with `made` bit for bit. Answers the document.
inline nlohmann::json expect_state_round_trip(const ScratchDir& dir, const std::string& plugin,
                                              const std::vector<std::string>& made) {
  std::vector<std::string> save{"state", "save", "--plugin", plugin, "-o", "first.json"};
  save.insert(save.end(), made.begin(), made.end());
  const RunResult first = run_sbhost(save, dir.path());
  EXPECT_EQ(first.status, 0) << first.err;
  const RunResult again =
      run_sbhost({"state", "save", "--plugin", plugin, "--state", "first.json", "-o", "again.json"}, dir.path());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(file_text(dir / "first.json"), file_text(dir / "again.json"));

  std::vector<std::string> render{"render", "-q", "--plugin", plugin, "-i", "in.wav", "-o", "made.wav"};
  render.insert(render.end(), made.begin(), made.end());
  const RunResult direct = run_sbhost(render, dir.path());
  EXPECT_EQ(direct.status, 0) << direct.err;
  const RunResult loaded = run_sbhost(
      {"render", "-q", "--plugin", plugin, "-i", "in.wav", "-o", "loaded.wav", "--state", "first.json"}, dir.path());
  EXPECT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_EQ(first_bit_difference(read_audio(dir / "loaded.wav").samples, read_audio(dir / "made.wav").samples), "");
  return nlohmann::json::parse(file_text(dir / "first.json"));
}

}  // namespace cli_test
