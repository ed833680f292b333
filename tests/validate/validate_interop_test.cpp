// sbhost validate at the default strictness over every library of the
// effect packages the test profile installs: every check ends within its
// time limit and each library gets a verdict. What the checks find is the
// plug-ins' behaviour and is not asserted (docs/validate-debian.md counts it).
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "validate/validate_support.h"

namespace {

using nlohmann::json;

// The package's libraries, from its file list; empty when it is not installed.
std::vector<std::string> libraries_of(const std::string& package) {
  // Stays empty both when the command cannot be started and when the package is unknown, and the
  // caller skips the test in either case.
  std::vector<std::string> found;
  std::FILE* pipe =
      popen(("dpkg -L " + package + " 2>/dev/null").c_str(), "r");  // NOLINT(cert-env33-c): a fixed command of the test
  if (pipe == nullptr) {
    return found;
  }
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string path(line);
    // Cuts the newline that fgets leaves at the end. For a line holding nothing else the search
    // finds no character, its result plus 1 wraps to 0, and the path becomes empty.
    path.erase(path.find_last_not_of('\n') + 1);
    // The VST 2 libraries only: zam ships LV2, LADSPA and VST 3 ones beside.
    const bool vst2 = path.find("/vst/") != std::string::npos || path.find("/lxvst/") != std::string::npos;
    // The package list names directories as well as files, so the file type is checked on disk and
    // not guessed from the ending.
    if (vst2 && path.size() > 3 && path.ends_with(".so") && std::filesystem::is_regular_file(path)) {
      found.push_back(path);
    }
  }
  pclose(pipe);
  // Gives the same order on every run, whatever order the package list has.
  std::sort(found.begin(), found.end());
  return found;
}

struct LibraryResult {
  std::string path;
  // Stays at -1 if no run filled it in, so it cannot be taken for a pass.
  int status = -1;
  std::string problem;  // why the run itself is not acceptable
  // How many checks ended with each verdict.
  std::map<std::string, int> verdicts;
  double seconds = 0.0;
};

LibraryResult validate_one(const std::string& path) {
  LibraryResult result;
  result.path = path;
  // Each call has its own directory, because several of these run at the same time.
  const cli_test::ScratchDir dir;
  const auto started = std::chrono::steady_clock::now();
  const auto run =
      validate_test::run_validate({"--plugin", path, "--seed", "1", "--timeout", "30", "--json"}, dir.path());
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  result.status = run.status;
  // 0 and 1 both mean that the validation finished, 1 with a failed check. Anything else, a crash
  // for instance, is a problem of the run itself.
  if (run.status != 0 && run.status != 1) {
    result.problem = "exit status " + std::to_string(run.status) + ": " + run.err;
    return result;
  }
  // Parsing without exceptions: bad input gives a value that is not an object, which the next test
  // catches. An exception would end the whole process, since this runs on a worker thread.
  const json document = json::parse(run.out, nullptr, false);
  if (!document.is_object() || !document.contains("checks") || !document.contains("summary")) {
    result.problem = "no JSON document: " + run.out.substr(0, 200);
    return result;
  }
  for (const json& check : document.at("checks")) {
    const std::string verdict = check.value("verdict", "");
    const std::string message = check.value("message", "");
    // Counted before the verdict is examined, so an unknown one appears in the counts as well as
    // in the problem.
    ++result.verdicts[verdict];
    if (verdict != "PASS" && verdict != "WARN" && verdict != "FAIL" && verdict != "INFO") {
      result.problem = "a check without a verdict: " + check.dump();
    }
    // Searching backwards from position 0 is a test for the prefix. A later problem replaces an
    // earlier one, so the last one found is reported.
    if (message.rfind("timed out", 0) == 0) {
      result.problem = check.value("name", "?") + " " + message;
    }
  }
  // The fallback of -1 can equal neither 0 nor 1, so a missing status counts as a difference.
  if (document.at("summary").value("status", -1) != run.status) {
    result.problem = "the summary's status differs from the exit status";
  }
  return result;
}

class DebianPackage : public ::testing::TestWithParam<const char*> {};

TEST_P(DebianPackage, EveryLibraryGetsAVerdictInTime) {
  const std::vector<std::string> libraries = libraries_of(GetParam());
  if (libraries.empty()) {
    // A machine without the package skips the test instead of failing it.
    GTEST_SKIP() << GetParam() << " is not installed";
  }
  // Sized before the threads start, so each worker writes to its own element and the vector never
  // moves; no lock is needed.
  std::vector<LibraryResult> results(libraries.size());
  std::atomic<std::size_t> next{0};
  // As many at a time as this process may use processors (taskset counts).
  cpu_set_t usable;
  // If the processor set cannot be read, one worker does all the work.
  const int cpus = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
  const unsigned workers = static_cast<unsigned>(std::max(1, cpus));
  std::vector<std::thread> threads;
  const auto started = std::chrono::steady_clock::now();
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      // The atomic increment hands each index to exactly one worker, and a worker that finishes
      // early simply takes the next. With 3 libraries and 2 workers, whoever is done first takes
      // index 2.
      for (std::size_t i = next++; i < libraries.size(); i = next++) {
        results[i] = validate_one(libraries[i]);
      }
    });
  }
  for (std::thread& thread : threads) {
    // All workers must have ended before the results are read below.
    thread.join();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  int passed = 0;
  std::map<std::string, int> verdicts;
  // Safe to take the first element, as an empty list was skipped above.
  const LibraryResult* slowest = &results.front();
  for (const LibraryResult& result : results) {
    // Checked here, after the join, so the assertions run on the test's own thread.
    EXPECT_TRUE(result.problem.empty()) << result.path << ": " << result.problem;
    passed += result.status == 0 ? 1 : 0;
    for (const auto& [verdict, count] : result.verdicts) {
      verdicts[verdict] += count;
    }
    slowest = result.seconds > slowest->seconds ? &result : slowest;
  }
  // Printed for information; a failed check inside a library does not fail this test. A verdict
  // that did not occur is counted as 0, because looking it up in the map creates it.
  std::cout << GetParam() << ": " << results.size() << " libraries, " << passed << " with no failed check, "
            << results.size() - static_cast<std::size_t>(passed) << " with one; checks: " << verdicts["PASS"]
            << " PASS, " << verdicts["WARN"] << " WARN, " << verdicts["FAIL"] << " FAIL, " << verdicts["INFO"]
            << " INFO; " << seconds << " s on " << workers << " workers, slowest " << slowest->path << " "
            << slowest->seconds << " s\n";
}

INSTANTIATE_TEST_SUITE_P(Validate, DebianPackage,
                         ::testing::Values("dpf-plugins-vst", "lsp-plugins-vst", "dragonfly-reverb-vst", "zam-plugins",
                                           "iem-plugin-suite-vst"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           // GoogleTest allows letters, digits and underscores in the names of
                           // parameterised tests, so the hyphens in package names have to go.
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
