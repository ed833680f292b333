// What a check's child reports, as data, and the one pure function that
// turns how the child ended and what it reported into the check's verdict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame/host_record.h"
#include "tools/common/child.h"

namespace sbhost::validate {

// In rising order of weight: a check's verdict is its weightiest finding.
enum class Verdict { Pass, Info, Warn, Fail };

const char* verdict_name(Verdict verdict);  // "PASS", "INFO", "WARN", "FAIL"

struct Finding {
  Verdict verdict = Verdict::Pass;
  std::string text;
  // The shell commands that show the same with `sbhost render`, where a
  // render can replay what the check did; RENDER_PLUGIN stands for the
  // plug-in's path, which the parent fills in as the user gave it.
  std::string render;
};

constexpr const char* RENDER_PLUGIN = "{plugin}";

// A host callback the host library does not answer, as one child saw it.
struct CallbackUse {
  std::int32_t opcode = 0;
  std::string thread;  // "host thread", "second host thread", "plug-in's own thread"
  std::int64_t count = 0;
};

// What the describing child learned of the plug-in; the plan is made from it.
struct PluginFacts {
  std::int32_t inputs = 0;
  std::int32_t outputs = 0;
  std::int32_t params = 0;
  std::int32_t programs = 0;
  std::int32_t flags = 0;
  bool has_replace = false;
  bool has_add = false;
  [[nodiscard]] bool chunks() const { return (flags & frame::FLAG_CHUNK_PROGRAMS) != 0; }
};

struct CheckReport {
  std::optional<PluginFacts> facts;  // from the describing child
  std::vector<Finding> findings;
  std::vector<CallbackUse> callbacks;
  std::string last_step;  // what the child was doing when it last said
  std::string error;      // an error the check itself met (not the plug-in's)
  bool done = false;      // the child said it finished
};

// Reads the child's lines (one JSON object each); a line cut off by a crash
// or anything unreadable is skipped.
CheckReport parse_report(const std::string& text);

struct Outcome {
  Outcome() = default;
  Outcome(Verdict verdict_, std::string message_, std::string render_ = "")
      : verdict(verdict_), message(std::move(message_)), render(std::move(render_)) {}
  Verdict verdict = Verdict::Pass;
  std::string message;
  std::string render;  // the weightiest finding's, as reported
};

// A crash, a time-out, an exit status or a missing end is a failure, named
// with the step it happened in; otherwise the weightiest finding, the first
// of its weight, with the count of the others of that weight.
Outcome judge(const ChildRun& run, const CheckReport& report, double timeout_seconds);

// Writes one report line to the child's pipe: a step, a finding, a callback
// use, or the end.
class Reporter {
 public:
  explicit Reporter(int fd) : fd_(fd) {}
  void step(const std::string& what);
  [[nodiscard]] const std::string& last_step() const { return last_step_; }
  void finding(Verdict verdict, const std::string& text, const std::string& render = "");
  void pass(const std::string& text) { finding(Verdict::Pass, text); }
  void info(const std::string& text) { finding(Verdict::Info, text); }
  void warn(const std::string& text) { finding(Verdict::Warn, text); }
  void fail(const std::string& text, const std::string& render = "") { finding(Verdict::Fail, text, render); }
  void callback(const CallbackUse& use) const;
  void facts(const PluginFacts& facts) const;
  void error(const std::string& text) const;
  void done() const;
  // Findings of at least this weight so far.
  [[nodiscard]] int count(Verdict at_least) const;

 private:
  int fd_;
  std::string last_step_;
  std::vector<Verdict> verdicts_;
};

}  // namespace sbhost::validate
