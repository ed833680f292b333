// sbhost scan over the fixture plug-ins: each library tried in a child, so
// one that crashes or hangs is reported and the scan goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/cli_support.h"
#include "cli/fixture_plugins.h"

namespace {

using cli_test::run_sbhost;
using cli_test::ScratchDir;

struct Expected {
  std::string result;  // the start of it
  std::string kind;    // for those that load
};

TEST(Scan, ReportsEveryLibraryHoweverItBehaves) {
  // Beside the fixtures, a nested folder with a library that is no plug-in
  // and a file that only has the name of one.
  const ScratchDir dir;
  std::filesystem::create_directories(dir / "nested" / "deeper");
  std::filesystem::copy_file(SB_NO_MAIN_PATH, dir / "nested" / "deeper" / "no_main.so");
  std::ofstream(dir / "nested" / "text.so") << "not a library\n";
  std::ofstream(dir / "nested" / "notes.txt") << "not even named as one\n";

  const auto result = run_sbhost({"scan", "--json", "--timeout", "1", SB_FIXTURE_DIR, dir.path().string()}, dir.path());
  // Not every library is a plug-in.
  ASSERT_EQ(result.status, 1) << result.err;
  const nlohmann::json scan = nlohmann::json::parse(result.out);
  EXPECT_EQ(scan.at("folders"), (nlohmann::json{SB_FIXTURE_DIR, dir.path().string()}));

  const std::map<std::string, Expected> expected{
      {"crash", {"crashed (signal ", ""}},
      {"hang", {"timed out after 1 s", ""}},
      {"instrument", {"ok", "instrument"}},
      {"no_main", {"", ""}},
      {"text", {"cannot load: ", ""}},
      {"crash_on_close", {"crashed when closed (signal ", ""}},
      {"exit_on_close", {"exited when closed with status 3", ""}},
  };
  std::map<std::string, nlohmann::json> found;
  for (const nlohmann::json& entry : scan.at("plugins")) {
    found[std::filesystem::path(entry.at("path").get<std::string>()).stem().string()] = entry;
  }
  EXPECT_EQ(found.size(), 21U) << result.out;
  for (const auto& [name, entry] : found) {
    SCOPED_TRACE(name);
    const auto special = expected.find(name);
    const Expected want = special != expected.end() ? special->second : Expected{"ok", "effect"};
    const std::string got = entry.at("result");
    if (name == "no_main") {
      EXPECT_NE(got.find("is not a plug-in: it exports neither VSTPluginMain nor main"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got.rfind(want.result, 0), 0U) << got;
    }
    EXPECT_EQ(entry.at("ok"), want.result == "ok");
    EXPECT_EQ(entry.at("plugin"), name != "no_main");
    if (want.result == "ok") {
      EXPECT_EQ(entry.at("kind"), want.kind);
      EXPECT_EQ(entry.at("unique_id"), "Fxtr");
    }
  }
  EXPECT_EQ(found.at("two_in_six_out").at("inputs"), 2);
  EXPECT_EQ(found.at("two_in_six_out").at("outputs"), 6);
  EXPECT_EQ(found.at("long_texts").at("param_count"), 6);
  // What the plug-ins print in their children does not reach the JSON.
  EXPECT_EQ(result.out.find("fixture:"), std::string::npos);
}

TEST(Scan, PrintsOneLinePerLibrary) {
  const ScratchDir dir;
  std::filesystem::copy_file(SB_PLUGIN_PATH, dir / "sine_boost.so");
  std::filesystem::copy_file(cli_test::fixture("crash"), dir / "crash.so");
  const auto result = run_sbhost({"scan", dir.path().string()}, dir.path());
  ASSERT_EQ(result.status, 1) << result.err;
  const std::string folder = dir.path().string();
  EXPECT_EQ(result.out.rfind(folder + "/crash.so  crashed (signal ", 0), 0U) << result.out;
  EXPECT_NE(
      result.out.find("\n" + folder + "/sine_boost.so  ok  Rv52  2/2  " + cli_test::our_parameters() + "  effect\n"),
      std::string::npos)
      << result.out;
  EXPECT_EQ(result.err, "sbhost: scanned 2 libraries in 1 folder: 1 ok, 1 not\n");
}

// A maker's shared library beside its plug-ins exports no entry: it is
// listed after the plug-ins and counted apart, and the scan still succeeds.
TEST(Scan, ALibraryWithNoEntryIsNotAFailure) {
  const ScratchDir dir;
  std::filesystem::copy_file(SB_NO_MAIN_PATH, dir / "a_common.so");
  std::filesystem::copy_file(SB_PLUGIN_PATH, dir / "sine_boost.so");
  const auto result = run_sbhost({"scan", dir.path().string()}, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string folder = dir.path().string();
  EXPECT_EQ(result.out, folder + "/sine_boost.so  ok  Rv52  2/2  " + cli_test::our_parameters() + "  effect\n" +
                            folder + "/a_common.so  is not a plug-in: it exports neither VSTPluginMain nor main\n");
  EXPECT_EQ(result.err, "sbhost: scanned 2 libraries in 1 folder: 1 ok, 0 not; 1 not a plug-in at all\n");
  // A plug-in that fails beside it still makes the status 1.
  std::filesystem::copy_file(cli_test::fixture("crash"), dir / "crash.so");
  const auto failing = run_sbhost({"scan", "--json", dir.path().string()}, dir.path());
  EXPECT_EQ(failing.status, 1) << failing.err;
  const nlohmann::json scan = nlohmann::json::parse(failing.out);
  ASSERT_EQ(scan.at("plugins").size(), 3U);
  EXPECT_EQ(scan.at("plugins").at(0).at("plugin"), false);
  EXPECT_EQ(scan.at("plugins").at(0).at("ok"), false);
}

TEST(Scan, SearchesVstPathWhenGivenNoFolder) {
  const ScratchDir dir;
  std::filesystem::create_directory(dir / "a");
  std::filesystem::copy_file(SB_PLUGIN_PATH, dir / "a" / "sine_boost.so");
  const std::string path = (dir / "a").string() + ":" + (dir / "missing").string();
  const auto result = run_sbhost({"scan", "--json"}, dir.path(), {}, {{"VST_PATH", path}});
  ASSERT_EQ(result.status, 0) << result.err;
  const nlohmann::json scan = nlohmann::json::parse(result.out);
  EXPECT_EQ(scan.at("folders"), (nlohmann::json{(dir / "a").string(), (dir / "missing").string()}));
  ASSERT_EQ(scan.at("plugins").size(), 1U);
  EXPECT_EQ(scan.at("plugins").at(0).at("unique_id"), "Rv52");
}

TEST(Scan, RefusesAFolderThatIsNotThere) {
  const ScratchDir dir;
  const auto result = run_sbhost({"scan", "/nonexistent/vst"}, dir.path());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "sbhost: error: cannot scan /nonexistent/vst: not a folder\n");
}

}  // namespace
