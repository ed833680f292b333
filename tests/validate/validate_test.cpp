// sbhost validate on tiny plug-ins that each have exactly one fault, on a
// clean one and on ours: each faulty one fails exactly its check, the others
// pass every check at strictness 10; the documents parse; a seed reproduces.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "validate/validate_support.h"

namespace {

using cli_test::ScratchDir;
using nlohmann::json;
using validate_test::fixture_path;
using validate_test::run_validate;

// Every check there is, in the order they run.
const std::vector<std::string> ALL_CHECKS{
    "load",          "library",          "processing",        "lifecycle",       "texts",
    "params",        "programs",         "automation",        "fp-environment",  "determinism",
    "uninitialised", "instances",        "block-split",       "allocation",      "chunks",
    "locale",        "instance-threads", "automation-thread", "subnormal-speed", "cost-growth"};

// Seconds a check may take: far above what these tiny plug-ins need, and
// what the hanging one costs.
const std::string TIMEOUT = "5";

struct Fault {
  const char* fixture;
  const char* check;  // the one check that fails (or warns); empty for none
  const char* found;  // part of what its line says
  const char* verdict = "FAIL";
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.fixture; }

class FaultTable : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultTable, FailsExactlyItsCheckAtStrictness10) {
  const Fault& fault = GetParam();
  const ScratchDir dir;
  const auto run = run_validate(
      {"--plugin", fixture_path(fault.fixture), "--strictness", "10", "--seed", "11", "--timeout", TIMEOUT, "--json"},
      dir.path());
  const bool clean = std::string(fault.check).empty();
  const bool fails = !clean && std::string(fault.verdict) == "FAIL";
  ASSERT_EQ(run.status, fails ? 1 : 0) << run.out << run.err;
  const json document = json::parse(run.out);
  std::vector<std::string> names;
  for (const json& check : document.at("checks")) {
    const std::string name = check.at("name");
    names.push_back(name);
    const std::string verdict = check.at("verdict");
    const std::string message = check.at("message");
    if (name == fault.check) {
      EXPECT_EQ(verdict, fault.verdict) << name << ": " << message;
      EXPECT_NE(message.find(fault.found), std::string::npos) << name << ": " << message;
    } else if (verdict != "INFO" || message.rfind("skipped: it stands on ", 0) != 0 || clean) {
      // Only a check that stands on the failing one may be skipped.
      EXPECT_EQ(verdict, "PASS") << name << ": " << message;
    }
  }
  EXPECT_EQ(names, ALL_CHECKS);
  EXPECT_TRUE(document.at("not_run").empty()) << document.at("not_run");
  EXPECT_TRUE(document.at("callbacks").empty()) << document.at("callbacks");
  EXPECT_EQ(document.at("summary").at("failed"), fails ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, FaultTable,
    ::testing::Values(
        Fault{"clean", "", ""}, Fault{"cyclic", "", ""},
        Fault{"text_overrun", "texts", "writes past the host's buffer: the unit of parameter 0"},
        Fault{"text_overrun_at_top", "params",
              "its text at a value visited writes past the host's buffer: parameter 0 at 1 (300 bytes into 256)"},
        Fault{"nan_output", "processing", "output NaN at frame 0, channel 0 (44123.45 Hz"},
        Fault{"output_overrun", "processing", "writes past the output: channel 0, 1 sample past its end"},
        Fault{"changes_input", "processing", "changes its input"},
        Fault{"in_place", "processing", "in place (each output the same memory as its input) it gives"},
        Fault{"automation_overrun", "automation",
              "writes past the output: channel 0, 63 samples past its end (blocks of 1), during: a parameter change "
              "every 1 frame"},
        Fault{"allocates", "allocation", "process_replace allocated 64 times and freed 64 times"},
        Fault{"allocates_after_rate", "allocation", "the first blocks at 48000 Hz and 512 frames allocated 1 time and"},
        Fault{"rounding", "fp-environment",
              "process_replace changed the floating-point environment: "
              "rounding upward"},
        Fault{"block_cuts", "block-split", "the output depends on how the blocks are cut"},
        Fault{"uninitialised", "uninitialised", "reads memory it did not initialise"},
        Fault{"param_crash", "params", "crashed (signal 4: Illegal instruction), during: parameter index -1"},
        Fault{"hang_on_close", "lifecycle", "timed out after 5 s, during: closing while switched on"},
        Fault{"adding_replaces", "processing", "where what was there plus the replacing entry's output is"},
        Fault{"coarse_chunk", "chunks", "in a fresh effect, not"},
        Fault{"subnormal_tail", "processing", "subnormal output samples in 5.0 s of silence after noise", "WARN"},
        Fault{"slows_down", "cost-growth", "times as much after 861 blocks as at first", "WARN"},
        Fault{"program_sticks", "programs", "program 0 after program 1 does not sound as program 0 alone"},
        Fault{"shared_state", "instances", "effects share state: the first of two effects played together differs"},
        Fault{"sets_locale", "locale", "changed the process's locale when opened"},
        Fault{"ftz_at_load", "fp-environment",
              "loading the library changed the floating-point environment: rounding to nearest, flush-to-zero on"}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.fixture); });

std::string python_output(const std::string& script, const std::string& argument) {
  const std::string command = "python3 -c '" + script + "' '" + argument + "'";
  std::FILE* pipe = popen(command.c_str(), "r");  // NOLINT(cert-env33-c): a fixed command of the test
  if (pipe == nullptr) {
    return "cannot run python3";
  }
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    out += buffer;
  }
  pclose(pipe);
  return out;
}

// Test cases, failures and skipped cases of a JUnit file, as Python's XML
// parser reads them.
std::string junit_counts(const std::string& path) {
  return python_output(
      "import sys, xml.etree.ElementTree as E\n"
      "r = E.parse(sys.argv[1]).getroot()\n"
      "print(len(r.findall(\".//testcase\")), len(r.findall(\".//failure\")), len(r.findall(\".//skipped\")),"
      " \",\".join(c.get(\"name\") for c in r.findall(\".//testcase\") if c.find(\"failure\") is not None))",
      path);
}

// The exit status of `command` run by sh in `folder`, with the built sbhost
// first on the PATH; its output in `out`.
int run_shell(const std::string& command, const std::filesystem::path& folder, std::string& out) {
  const std::filesystem::path script = folder / "commands.sh";
  {
    std::FILE* file = std::fopen(script.c_str(), "w");
    if (file == nullptr) {
      return -1;
    }
    (void)std::fputs(command.c_str(), file);
    (void)std::fclose(file);
  }
  const std::string bin = std::filesystem::path(SBHOST_PATH).parent_path().string();
  const std::string line = "cd '" + folder.string() + "' && PATH='" + bin + "':\"$PATH\" sh commands.sh 2>&1";
  std::FILE* pipe = popen(line.c_str(), "r");  // NOLINT(cert-env33-c): a fixed command of the test
  if (pipe == nullptr) {
    return -1;
  }
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    out += buffer;
  }
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Replay {
  const char* fixture;
  const char* check;
};

void PrintTo(const Replay& replay, std::ostream* os) { *os << replay.fixture; }

class RenderReplay : public ::testing::TestWithParam<Replay> {};

// The render commands a finding gives show it (the last command, a diff,
// says the two renders differ), and the same commands on the clean fixture
// give the same file twice: the difference is the fault's.
TEST_P(RenderReplay, TheRenderCommandsShowTheFault) {
  const Replay& replay = GetParam();
  const ScratchDir dir;
  const auto run = run_validate({"--plugin", fixture_path(replay.fixture), "--only", replay.check, "--seed", "11",
                                 "--timeout", TIMEOUT, "--json"},
                                dir.path());
  ASSERT_EQ(run.status, 1) << run.out << run.err;
  std::string render;
  const json document = json::parse(run.out);
  for (const json& check : document.at("checks")) {
    if (check.at("name") == replay.check) {
      EXPECT_EQ(check.at("verdict"), "FAIL") << check;
      render = check.value("render", "");
    }
  }
  ASSERT_FALSE(render.empty()) << run.out;
  std::string out;
  EXPECT_EQ(run_shell(render, dir.path(), out), 1) << render << "\n" << out;
  EXPECT_NE(out.find("differ: "), std::string::npos) << out;
  std::string clean_render = render;
  const std::string faulty = fixture_path(replay.fixture);
  for (std::size_t at = clean_render.find(faulty); at != std::string::npos; at = clean_render.find(faulty, at)) {
    clean_render.replace(at, faulty.size(), fixture_path("clean"));
  }
  std::string clean_out;
  EXPECT_EQ(run_shell(clean_render, dir.path(), clean_out), 0) << clean_render << "\n" << clean_out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RenderReplay,
                         ::testing::Values(Replay{"block_cuts", "block-split"},
                                           Replay{"uninitialised", "uninitialised"},
                                           Replay{"program_sticks", "programs"}),
                         [](const ::testing::TestParamInfo<Replay>& info) { return std::string(info.param.fixture); });

// What no render can show (another thread, a second effect, the state of
// the processor, a write past a buffer) gives the validate command alone.
TEST(ValidateReport, FindingsNoRenderShowsGiveTheValidateCommandOnly) {
  const ScratchDir dir;
  for (const auto& [fixture, check] : std::vector<std::pair<std::string, std::string>>{
           {"shared_state", "instances"}, {"ftz_at_load", "fp-environment"}, {"automation_overrun", "automation"}}) {
    const auto run =
        run_validate({"--plugin", fixture_path(fixture), "--only", check, "--timeout", TIMEOUT}, dir.path());
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("      reproduce: sbhost validate --plugin '" + fixture_path(fixture) + "' --only " + check),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("as a render:"), std::string::npos) << run.out;
  }
}

// A plug-in whose calls are slow (150 ms to open, 100 ms to switch on,
// 20 ms a parameter change: 41 s for a change every frame of the
// automation check, 3 s for the matrix of rates and blocks) gets fewer
// steps within a share of the time limit, says so, and passes rather than
// time out.
TEST(ValidateTimeLimit, SlowCallsGetFewerStepsNotATimeOut) {
  const ScratchDir dir;
  const auto run = run_validate({"--plugin", fixture_path("slow_calls"), "--only",
                                 "processing,lifecycle,automation,allocation", "--timeout", TIMEOUT, "--json"},
                                dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const json document = json::parse(run.out);
  std::set<std::string> cut;
  for (const json& check : document.at("checks")) {
    EXPECT_EQ(check.at("verdict"), "PASS") << check;
    EXPECT_LT(check.at("seconds"), 5.0 * 0.8) << check;
    if (std::string(check.at("message")).find(", as many as fitted in ") != std::string::npos) {
      cut.insert(check.at("name"));
    }
  }
  EXPECT_EQ(cut, (std::set<std::string>{"processing", "lifecycle", "automation", "allocation"})) << run.out;
}

TEST(ValidateOurPlugin, PassesEveryCheckAtStrictness10) {
  const ScratchDir dir;
  const auto run =
      run_validate({"--plugin", SB_PLUGIN_PATH, "--strictness", "10", "--junit", "report.xml"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::set<std::string> seen;
  int lines = 0;
  for (std::size_t at = 0; at < run.out.size();) {
    const std::size_t end = run.out.find('\n', at);
    const std::string line = run.out.substr(at, end - at);
    at = end + 1;
    if (line.rfind("sbhost validate: ", 0) == 0 || line.rfind("summary: ", 0) == 0) {
      continue;
    }
    ++lines;
    EXPECT_EQ(line.substr(0, 6), "PASS  ") << line;
    seen.insert(line.substr(6, line.find(' ', 6) - 6));
  }
  // Every check but chunks, which our plug-in does not offer.
  EXPECT_EQ(lines, static_cast<int>(ALL_CHECKS.size()) - 1) << run.out;
  EXPECT_EQ(seen.count("chunks"), 0U);
  const std::string ran = std::to_string(ALL_CHECKS.size() - 1);
  EXPECT_NE(
      run.out.find("summary: " + ran + " checks: " + ran + " passed, 0 warned, 0 failed, 0 info; not run: chunks: "),
      std::string::npos)
      << run.out;
  EXPECT_EQ(junit_counts((dir / "report.xml").string()), std::to_string(ALL_CHECKS.size()) + " 0 1 \n");
}

// An INFO verdict is neither a warning nor a failure: with no decimal-comma
// locale to be found, the locale check says INFO and the run still passes.
TEST(ValidateReport, InfoIsCountedApart) {
  const ScratchDir dir;
  std::filesystem::create_directory(dir / "no-locales");
  const auto run =
      cli_test::run_sbhost({"validate", "--plugin", SB_PLUGIN_PATH, "--strictness", "10", "--only", "locale"},
                           dir.path(), {}, {{"LOCPATH", (dir / "no-locales").string()}});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("\nINFO  locale "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("summary: 2 checks: 1 passed, 0 warned, 0 failed, 1 info;"), std::string::npos) << run.out;
}

// Numbers that follow the locale are the host's choice of what to show:
// INFO, and the run passes.
TEST(ValidateReport, NumbersThatFollowTheLocaleAreInfo) {
  const ScratchDir dir;
  const auto run =
      run_validate({"--plugin", fixture_path("locale_numbers"), "--strictness", "10", "--only", "locale"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("\nINFO  locale             numbers follow the locale de_DE.UTF-8: parameter 1: \"0.50\" "
                         "became \"0,50\""),
            std::string::npos)
      << run.out;
}

TEST(ValidateOurPlugin, JsonDocumentParses) {
  const ScratchDir dir;
  const auto run =
      run_validate({"--plugin", SB_PLUGIN_PATH, "--strictness", "10", "--seed", "3", "--json"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const json document = json::parse(run.out);
  EXPECT_EQ(document.at("strictness"), 10);
  EXPECT_EQ(document.at("seed"), 3);
  EXPECT_EQ(document.at("checks").size(), ALL_CHECKS.size() - 1);
  for (const json& check : document.at("checks")) {
    EXPECT_EQ(check.at("verdict"), "PASS") << check;
    EXPECT_EQ(check.contains("seed"), check.at("name") == "params" || check.at("name") == "automation" ||
                                          check.at("name") == "determinism" || check.at("name") == "uninitialised" ||
                                          check.at("name") == "instances" || check.at("name") == "block-split" ||
                                          check.at("name") == "allocation" || check.at("name") == "automation-thread" ||
                                          check.at("name") == "subnormal-speed" || check.at("name") == "cost-growth")
        << check;
  }
  EXPECT_EQ(document.at("not_run").at(0).at("name"), "chunks");
  EXPECT_EQ(document.at("summary").at("status"), 0);
}

TEST(ValidateReport, JunitNamesTheFailingCheck) {
  const ScratchDir dir;
  const auto run =
      run_validate({"--plugin", fixture_path("block_cuts"), "--strictness", "5", "--junit", "out.xml"}, dir.path());
  ASSERT_EQ(run.status, 1) << run.out << run.err;
  // 15 checks up to strictness 5 (programs and chunks apply), none skipped.
  EXPECT_EQ(junit_counts((dir / "out.xml").string()), "15 1 0 block-split\n");
}

// The line of a check in the text output.
std::string line_of(const std::string& out, const std::string& check) {
  const std::size_t at = out.find("  " + check + " ");
  if (at == std::string::npos || at < 4) {
    return {};
  }
  return out.substr(at - 4, out.find('\n', at) - (at - 4));
}

TEST(ValidateSeed, TheSeedOnAFailingLineReproducesIt) {
  const ScratchDir dir;
  const auto first = run_validate({"--plugin", fixture_path("block_cuts")}, dir.path());
  ASSERT_EQ(first.status, 1) << first.out << first.err;
  const std::string line = line_of(first.out, "block-split");
  ASSERT_EQ(line.substr(0, 4), "FAIL") << first.out;
  const std::size_t seed_at = line.find("[seed ");
  ASSERT_NE(seed_at, std::string::npos) << line;
  const std::string seed = line.substr(seed_at + 6, line.find(']', seed_at) - seed_at - 6);
  const auto again =
      run_validate({"--plugin", fixture_path("block_cuts"), "--only", "block-split", "--seed", seed}, dir.path());
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(line_of(again.out, "block-split"), line) << again.out;
  // The block-cut check brought the determinism check it stands on.
  EXPECT_EQ(line_of(again.out, "determinism").substr(0, 4), "PASS") << again.out;
}

TEST(ValidateSeed, RepeatTriesFollowingSeedsAndStopsAtAFailure) {
  const ScratchDir dir;
  const auto clean =
      run_validate({"--plugin", fixture_path("clean"), "--seed", "100", "--repeat", "3", "--json"}, dir.path());
  ASSERT_EQ(clean.status, 0) << clean.err;
  const json document = json::parse(clean.out);
  for (const json& check : document.at("checks")) {
    if (check.contains("seed")) {
      EXPECT_GE(check.at("seed"), 100) << check;
      EXPECT_LE(check.at("seed"), 102) << check;
    }
  }
  const auto failing = run_validate(
      {"--plugin", fixture_path("block_cuts"), "--seed", "100", "--repeat", "3", "--only", "block-split", "--json"},
      dir.path());
  ASSERT_EQ(failing.status, 1) << failing.err;
  const json failed = json::parse(failing.out);
  for (const json& check : failed.at("checks")) {
    if (check.at("name") == "block-split") {
      EXPECT_EQ(check.at("seed"), 100) << check;
      EXPECT_EQ(check.at("verdict"), "FAIL") << check;
    }
  }
}

TEST(ValidateStrictness, LowLevelsRunFewerChecks) {
  const ScratchDir dir;
  const auto run = run_validate({"--plugin", fixture_path("allocates"), "--strictness", "1", "--json"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const json document = json::parse(run.out);
  std::vector<std::string> names;
  for (const json& check : document.at("checks")) {
    names.push_back(check.at("name"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"load", "processing"}));
  // Allocation warns below strictness 8 and fails from it.
  const auto warned =
      run_validate({"--plugin", fixture_path("allocates"), "--strictness", "7", "--only", "allocation"}, dir.path());
  EXPECT_EQ(warned.status, 0) << warned.out;
  EXPECT_EQ(line_of(warned.out, "allocation").substr(0, 4), "WARN") << warned.out;
  const auto failed =
      run_validate({"--plugin", fixture_path("allocates"), "--strictness", "8", "--only", "allocation"}, dir.path());
  EXPECT_EQ(failed.status, 1) << failed.out;
  EXPECT_EQ(line_of(failed.out, "allocation").substr(0, 4), "FAIL") << failed.out;
  // So does an adding entry that replaces.
  const auto adding = run_validate(
      {"--plugin", fixture_path("adding_replaces"), "--strictness", "7", "--only", "processing"}, dir.path());
  EXPECT_EQ(adding.status, 0) << adding.out;
  EXPECT_EQ(line_of(adding.out, "processing").substr(0, 4), "WARN") << adding.out;
}

TEST(ValidateSkip, SkippedChecksDoNotRun) {
  const ScratchDir dir;
  const auto run =
      run_validate({"--plugin", fixture_path("hang_on_close"), "--skip", "lifecycle", "--json"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const json document = json::parse(run.out);
  for (const json& check : document.at("checks")) {
    EXPECT_NE(check.at("name"), "lifecycle");
  }
}

TEST(ValidateLoad, ALibraryThatIsNotAPlugInFailsLoadAndRunsNothingElse) {
  const ScratchDir dir;
  const auto run = run_validate({"--plugin", SB_BAD_MAGIC_PATH}, dir.path());
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(line_of(run.out, "load").find("FAIL  load               "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("its record has the wrong magic"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("summary: 1 check: 0 passed, 0 warned, 1 failed, 0 info; not run: library, processing, "),
            std::string::npos)
      << run.out;
  // One verdict for the library; the rest are named once, with the reason.
  EXPECT_NE(run.out.find(", chunks: the plug-in did not load; "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("did not load"), run.out.rfind("did not load")) << run.out;
}

// A record whose counts are fine but that has no way to process: the load
// check fails it, and nothing else runs on a record it cannot trust.
TEST(ValidateLoad, ARecordWithoutItsEntryFunctionsFailsLoad) {
  const ScratchDir dir;
  const auto run = run_validate({"--plugin", fixture_path("no_process"), "--json"}, dir.path());
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const json document = json::parse(run.out);
  ASSERT_EQ(document.at("checks").size(), 1U) << run.out;
  EXPECT_EQ(document.at("checks")[0].at("verdict"), "FAIL") << run.out;
  EXPECT_NE(std::string(document.at("checks")[0].at("message")).find("the record lacks an entry function"),
            std::string::npos)
      << run.out;
  EXPECT_FALSE(document.at("not_run").empty()) << run.out;
}

// Block cuts can only be judged on a plug-in that gives the same bits for
// the same input: after determinism says it does not, block-split is not
// blamed, even when asked for alone.
TEST(ValidateBlockSplit, SkippedAfterDeterminismSaysNotDeterministic) {
  const ScratchDir dir;
  const auto run = run_validate({"--plugin", fixture_path("dither"), "--only", "block-split", "--json"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const json document = json::parse(run.out);
  std::vector<std::string> seen;
  for (const json& check : document.at("checks")) {
    seen.push_back(std::string(check.at("name")) + " " + std::string(check.at("verdict")));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"load PASS", "determinism INFO", "uninitialised INFO", "instances INFO",
                                            "block-split INFO"}))
      << run.out;
}

struct BadOptions {
  const char* name;
  std::vector<std::string> args;
  const char* says;
};

void PrintTo(const BadOptions& bad, std::ostream* os) { *os << bad.name; }

class ValidateErrors : public ::testing::TestWithParam<BadOptions> {};

TEST_P(ValidateErrors, EndWithStatus2AndOneLine) {
  const ScratchDir dir;
  std::vector<std::string> args = GetParam().args;
  if (std::find(args.begin(), args.end(), "--plugin") == args.end()) {
    args.insert(args.end(), {"--plugin", SB_PLUGIN_PATH});
  }
  const auto run = run_validate(args, dir.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find(std::string("sbhost: error: ") + GetParam().says), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Options, ValidateErrors,
    ::testing::Values(BadOptions{"StrictnessZero", {"--strictness", "0"}, "--strictness 0 is not within 1 to 10"},
                      BadOptions{"StrictnessEleven", {"--strictness", "11"}, "--strictness 11 is not within 1 to 10"},
                      BadOptions{"UnknownOnly", {"--only", "texts,nonsense"}, "--only names no check \"nonsense\""},
                      BadOptions{"UnknownSkip", {"--skip", "x"}, "--skip names no check \"x\""},
                      BadOptions{"MisspeltOnly",
                                 {"--only", "blocksplit"},
                                 "--only names no check \"blocksplit\"; did you mean block-split?"},
                      BadOptions{"ZeroTimeout", {"--timeout", "0"}, "--timeout \"0\" is not a number of seconds"},
                      BadOptions{"ZeroRepeat", {"--repeat", "0"}, "--repeat 0 is not within 1 to 1000"},
                      BadOptions{"MissingPlugin",
                                 {"--plugin", "/nonexistent/effect.so"},
                                 "cannot validate /nonexistent/effect.so: no such file"},
                      BadOptions{"UnwritableJunit",
                                 {"--junit", "/nonexistent/folder/report.xml"},
                                 "cannot write /nonexistent/folder/report.xml"}),
    [](const ::testing::TestParamInfo<BadOptions>& info) { return std::string(info.param.name); });

}  // namespace
