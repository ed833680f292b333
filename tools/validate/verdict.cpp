/*
 * Carries the result of a check from the child process to a verdict. Reporter writes each record
 * as a line of JSON to a descriptor, parse_report rebuilds a CheckReport from that text, and judge
 * weighs the report against how the process ended. The keys "step", "finding", "callback",
 * "facts", "error" and "done" are the contract between writer and reader, so both sides must
 * change together.
 */
#include "tools/validate/verdict.h"

#include <sys/wait.h>

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/common/process_io.h"

namespace sbhost::validate {

namespace {

using nlohmann::json;

// An indent of -1 puts the object on one line, and newlines inside strings are escaped, so
// parse_report can split the stream at '\n'.
std::string line_of(const json& object) {
  // A plug-in's text may be any bytes; the report stays valid JSON.
  return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// The inverse of verdict_name; a name it does not know reads as Pass.
Verdict verdict_from(const std::string& name) {
  if (name == "FAIL") {
    return Verdict::Fail;
  }
  if (name == "WARN") {
    return Verdict::Warn;
  }
  if (name == "INFO") {
    return Verdict::Info;
  }
  return Verdict::Pass;
}

}  // namespace

const char* verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::Pass:
      return "PASS";
    case Verdict::Info:
      return "INFO";
    case Verdict::Warn:
      return "WARN";
    case Verdict::Fail:
      return "FAIL";
  }
  return "FAIL";
}

CheckReport parse_report(const std::string& text) {
  CheckReport report;
  for (std::size_t at = 0; at < text.size();) {
    // Without a final newline find gives npos, which min clamps to the text's end; at then becomes
    // size + 1 and the loop stops.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    // The false turns exceptions off: broken JSON comes back as a discarded value, which is no
    // object and is skipped below.
    const json line = json::parse(text.begin() + static_cast<std::ptrdiff_t>(at),
                                  text.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    at = end + 1;
    if (!line.is_object()) {
      continue;
    }
    if (line.contains("step") && line["step"].is_string()) {
      // Each step replaces the one before, so the last that arrived is the one judge names.
      report.last_step = line["step"];
    } else if (line.contains("finding") && line["finding"].is_string() && line.contains("text") &&
               line["text"].is_string()) {
      const json& render = line.contains("render") ? line["render"] : json();
      report.findings.push_back(
          {verdict_from(line["finding"]), line["text"], render.is_string() ? render.get<std::string>() : ""});
    } else if (line.contains("callback") && line["callback"].is_number_integer()) {
      // The type of the default sets the type value() returns, so the count is read as 64 bits.
      report.callbacks.push_back(
          {line["callback"], line.value("thread", std::string("?")), line.value("count", std::int64_t{0})});
    } else if (line.contains("facts") && line["facts"].is_object()) {
      const json& f = line["facts"];
      PluginFacts facts;
      facts.inputs = f.value("inputs", 0);
      facts.outputs = f.value("outputs", 0);
      facts.params = f.value("params", 0);
      facts.programs = f.value("programs", 0);
      facts.flags = f.value("flags", 0);
      facts.has_replace = f.value("has_replace", false);
      facts.has_add = f.value("has_add", false);
      report.facts = facts;
    } else if (line.contains("error") && line["error"].is_string()) {
      report.error = line["error"];
    } else if (line.contains("done")) {
      // The key alone counts; its value is not looked at.
      report.done = true;
    }
  }
  return report;
}

// The child's last words on its standard error, on one line.
std::string last_words(const std::string& tail) {
  if (tail.empty()) {
    return "";
  }
  constexpr std::size_t LINES = 3;
  std::vector<std::string> lines;
  // After a closing newline at equals size; that extra round finds an empty line and adds nothing.
  // "a\n\nb\nc\nd\n" ends as "b | c | d".
  for (std::size_t at = 0; at <= tail.size();) {
    const std::size_t end = std::min(tail.find('\n', at), tail.size());
    if (end > at) {
      lines.push_back(tail.substr(at, end - at));
    }
    at = end + 1;
  }
  if (lines.size() > LINES) {
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(LINES));
  }
  std::string text;
  for (const std::string& line : lines) {
    text += (text.empty() ? "" : " | ") + line;
  }
  return "; its standard error ended: " + text;
}

// The order of the tests decides the message: a time-out is named as such whatever the wait status
// says, and findings count only once the process has exited with 0 and reported done.
Outcome judge(const ChildRun& run, const CheckReport& report, double timeout_seconds) {
  const std::string during =
      (report.last_step.empty() ? "" : ", during: " + report.last_step) + last_words(run.stderr_tail);
  if (!run.started) {
    return {Verdict::Fail, run.error};
  }
  if (run.end.timed_out) {
    return {Verdict::Fail, fmt::format("timed out after {} s{}", timeout_seconds, during)};
  }
  const int status = run.end.wait_status;
  if (WIFSIGNALED(status)) {
    return {Verdict::Fail, "crashed (" + signal_text(WTERMSIG(status)) + ")" + during};
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return {Verdict::Fail, fmt::format("the plug-in ended the process with status {}{}", WEXITSTATUS(status), during)};
  }
  if (!report.error.empty()) {
    return {Verdict::Fail, report.error + during};
  }
  // Reached, for instance, when the plug-in calls exit(0) in the middle of a check.
  if (!report.done) {
    return {Verdict::Fail, "the process ended before the check did" + during};
  }
  if (report.findings.empty()) {
    return {Verdict::Pass, "nothing to check"};
  }
  // Pass is the lowest enumerator and findings is not empty here, so the search below always meets
  // a finding of the worst weight.
  Verdict worst = Verdict::Pass;
  for (const Finding& finding : report.findings) {
    worst = std::max(worst, finding.verdict);
  }
  const auto first = std::find_if(report.findings.begin(), report.findings.end(),
                                  [&](const Finding& finding) { return finding.verdict == worst; });
  const auto alike = std::count_if(report.findings.begin(), report.findings.end(),
                                   [&](const Finding& finding) { return finding.verdict == worst; });
  std::string message = first->text;
  // Info, Warn "A", Warn "B" gives Warn with "A (and 1 more)"; passes show the first text without
  // a count.
  if (worst != Verdict::Pass && alike > 1) {
    message += fmt::format(" (and {} more)", alike - 1);
  }
  return {worst, message, first->render};
}

// Call it before the work it names: the line must be out already if that work crashes or hangs.
void Reporter::step(const std::string& what) {
  last_step_ = what;
  write_all(fd_, line_of({{"step", what}}));
}

void Reporter::finding(Verdict verdict, const std::string& text, const std::string& render) {
  verdicts_.push_back(verdict);
  json line{{"finding", verdict_name(verdict)}, {"text", text}};
  // An absent key reads back as an empty render.
  if (!render.empty()) {
    line["render"] = render;
  }
  write_all(fd_, line_of(line));
}

void Reporter::callback(const CallbackUse& use) const {
  write_all(fd_, line_of({{"callback", use.opcode}, {"thread", use.thread}, {"count", use.count}}));
}

void Reporter::facts(const PluginFacts& facts) const {
  write_all(fd_, line_of({{"facts",
                           {{"inputs", facts.inputs},
                            {"outputs", facts.outputs},
                            {"params", facts.params},
                            {"programs", facts.programs},
                            {"flags", facts.flags},
                            {"has_replace", facts.has_replace},
                            {"has_add", facts.has_add}}}}));
}

void Reporter::error(const std::string& text) const { write_all(fd_, line_of({{"error", text}})); }

void Reporter::done() const { write_all(fd_, line_of({{"done", true}})); }

// Relies on the enumerators' rising order: after Pass, Warn and Fail, count(Verdict::Warn) is 2.
int Reporter::count(Verdict at_least) const {
  return static_cast<int>(std::count_if(verdicts_.begin(), verdicts_.end(), [&](Verdict v) { return v >= at_least; }));
}

}  // namespace sbhost::validate
