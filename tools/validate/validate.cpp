#include "tools/validate/validate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "frame/host_record.h"
#include "tools/common/child.h"
#include "tools/common/console.h"
#include "tools/common/failure.h"
#include "tools/common/file_kind.h"
#include "tools/common/interrupt.h"
#include "tools/common/names.h"
#include "tools/common/number.h"
#include "tools/common/plugin_path.h"
#include "tools/common/safe_output.h"
#include "tools/common/text.h"
#include "tools/validate/checks.h"
#include "tools/validate/verdict.h"

namespace sbhost {

namespace {

using validate::CheckSpec;
using validate::Verdict;
using Clock = std::chrono::steady_clock;

constexpr int MAX_REPEAT = 1000;

// One check as the plan has it: run, or not applicable and why.
struct PlannedCheck {
  const CheckSpec* spec;
  std::string not_applicable;
};

// How one check ended, over its repetitions: the weightiest outcome and the
// seed that gave it.
struct CheckResult {
  const CheckSpec* spec = nullptr;
  validate::Outcome outcome;
  std::uint64_t seed = 0;
  double seconds = 0.0;
};

const CheckSpec* find_check(const std::string& name) {
  for (const CheckSpec& spec : validate::all_checks()) {
    if (name == spec.name) {
      return &spec;
    }
  }
  return nullptr;
}

// The check that loads the plug-in and describes it for the others.
const CheckSpec& describing_check() { return validate::all_checks().front(); }

std::set<std::string> check_names(const std::vector<std::string>& names, const char* option) {
  std::set<std::string> found;
  for (const std::string& name : names) {
    if (find_check(name) == nullptr) {
      std::vector<std::string> known;
      for (const CheckSpec& spec : validate::all_checks()) {
        known.emplace_back(spec.name);
      }
      const std::optional<std::string> meant = closest_match(known, name);
      throw Failure(fmt::format("{} names no check \"{}\"{}; the checks are {}", option, printable(name),
                                meant ? fmt::format("; did you mean {}?", *meant) : std::string(),
                                fmt::join(known, ", ")));
    }
    found.insert(name);
  }
  return found;
}

// Which checks run, from the options and what the describing child learned.
std::vector<PlannedCheck> make_plan(const ValidateOptions& options, const validate::PluginFacts& facts) {
  const std::set<std::string> only = check_names(options.only, "--only");
  const std::set<std::string> skip = check_names(options.skip, "--skip");
  const auto wanted = [&](const std::string& name) {
    return (only.empty() || only.contains(name)) && !skip.contains(name);
  };
  // The checks that others stand on run whenever one of those runs.
  std::set<std::string> needed;
  for (const CheckSpec& spec : validate::all_checks()) {
    if (!wanted(spec.name) || spec.level > options.strictness) {
      continue;
    }
    // And what those stand on, in turn.
    for (const char* base = spec.stands_on; base != nullptr; base = find_check(base)->stands_on) {
      needed.insert(base);
    }
  }
  std::vector<PlannedCheck> plan;
  for (const CheckSpec& spec : validate::all_checks()) {
    const std::string name = spec.name;
    if (&spec == &describing_check() || spec.level > options.strictness) {
      continue;
    }
    if (!wanted(name) && !needed.contains(name)) {
      continue;
    }
    PlannedCheck planned{&spec, ""};
    if (spec.needs == validate::Needs::Programs && facts.programs == 0) {
      planned.not_applicable = "the plug-in has no programs";
    } else if (spec.needs == validate::Needs::Chunks && !facts.chunks()) {
      planned.not_applicable = "the plug-in does not exchange programs as chunks";
    }
    plan.push_back(planned);
  }
  return plan;
}

struct RunResult {
  validate::CheckReport report;
  validate::Outcome outcome;
  double seconds = 0.0;
};

RunResult run_check(const CheckSpec& spec, const std::string& plugin, int strictness, std::uint64_t seed,
                    const validate::PluginFacts& facts, double timeout) {
  const ChildRun ending = run_in_child(
      [&](int fd) {
        validate::Reporter reporter(fd);
        validate::set_thread_role(validate::ThreadRole::Host);
        validate::CheckContext context{plugin, strictness, seed, facts, nullptr, std::nullopt};
        context.work_until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(timeout * validate::WORK_SHARE));
        try {
          if (&spec != &describing_check()) {
            context.before_load = validate::fp_control();
            context.library = host::Library::open(plugin);
          }
          spec.run(context, reporter);
        } catch (const validate::BufferFault& e) {
          reporter.fail(fmt::format("{}, during: {}", e.what(), reporter.last_step()));
        } catch (const std::exception& e) {
          reporter.error(std::string("the check could not go on: ") + e.what());
        }
        validate::report_callbacks(reporter);
        reporter.done();
      },
      timeout, "the validation is not complete");
  if (!ending.started) {
    // Out of processes or descriptors: sbhost's own plight, not a fault
    // of the plug-in's to report as a failed check.
    throw Failure(fmt::format("cannot run the check {}: {}; the validation is not complete", spec.name, ending.error));
  }
  RunResult result;
  result.report = validate::parse_report(ending.report);
  result.outcome = validate::judge(ending, result.report, timeout);
  if (ending.strays > 0) {
    // A host's process would carry them for ever; the checks after this
    // one still run.
    result.outcome.verdict = std::max(result.outcome.verdict, validate::Verdict::Warn);
    result.outcome.message +=
        fmt::format("{}the plug-in left {} running after the check, which sbhost ended",
                    result.outcome.message.empty() ? "" : "; ", plural(ending.strays, "process", "", "es"));
  }
  result.seconds = ending.seconds;
  return result;
}

std::string xml_text(const std::string& text) {
  std::string out;
  for (const char c : as_utf8(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // XML 1.0 holds no other control characters.
        if (static_cast<unsigned char>(c) >= 0x20U || c == '\t' || c == '\n') {
          out += c;
        } else {
          out += '?';
        }
    }
  }
  return out;
}

std::string seed_note(const CheckResult& result) {
  return result.spec->randomised ? fmt::format("  [seed {}]", result.seed) : std::string();
}

// The requests a plug-in may send that the host library knows by name.
std::string callback_name(std::int32_t opcode) {
  switch (opcode) {
    case frame::HOST_AUTOMATE:
      return "0 (automate)";
    case frame::HOST_CURRENT_ID:
      return "2 (current id)";
    case frame::HOST_IDLE:
      return "3 (idle)";
    case frame::HOST_PIN_CONNECTED:
      return "4 (pin connected)";
    default:
      return opcode < 0 ? std::string("above 255") : std::to_string(opcode);
  }
}

// What the options settle before the first check: the plug-in, the seed and
// the time limit. Bad options are refused here, in the order given.
struct Setup {
  const ValidateOptions& options;
  std::string plugin;  // as given, for the reports
  std::uint64_t seed = 0;
  double timeout = 0.0;
  // The library, absolute: the loader searches its own folders for a bare
  // file name, and a check's plug-in code may change the working folder.
  std::string library;
};

Setup checked_setup(const ValidateOptions& options) {
  if (options.strictness < validate::MIN_STRICTNESS || options.strictness > validate::MAX_STRICTNESS) {
    throw Failure(fmt::format("--strictness {} is not within {} to {}", options.strictness, validate::MIN_STRICTNESS,
                              validate::MAX_STRICTNESS));
  }
  if (options.repeat < 1 || options.repeat > MAX_REPEAT) {
    throw Failure(fmt::format("--repeat {} is not within 1 to {}", options.repeat, MAX_REPEAT));
  }
  const double timeout = timeout_option(options.timeout);
  (void)check_names(options.only, "--only");
  (void)check_names(options.skip, "--skip");
  std::string plugin = options.plugin.empty() ? default_plugin_path().string() : options.plugin;
  // A FIFO, a device or a folder is told by its kind, not as missing.
  if (!require_regular_file(plugin, "cannot validate: the plug-in")) {
    throw Failure("cannot validate " + plugin + ": no such file");
  }
  std::error_code error;
  std::uint64_t seed = (static_cast<std::uint64_t>(std::random_device{}()) << 32U) ^ std::random_device{}();
  if (options.seed) {
    // Read here, not by the option parser, which turns -1 and anything past
    // the largest seed into the largest seed.
    const std::optional<std::uint64_t> given =
        parse_number<std::uint64_t>(*options.seed, 0, std::numeric_limits<std::uint64_t>::max());
    if (!given) {
      throw Failure(fmt::format("--seed \"{}\" is not a whole number from 0 to {}", printable(*options.seed),
                                std::numeric_limits<std::uint64_t>::max()));
    }
    seed = *given;
  }
  std::string library = std::filesystem::absolute(plugin, error).lexically_normal().string();
  return {options, std::move(plugin), seed, timeout, std::move(library)};
}

// Refused before the first check rather than after the last; the file
// there stays as it was until the report replaces it whole.
std::optional<SafeOutput> open_junit(const Setup& setup) {
  if (setup.options.junit.empty()) {
    return std::nullopt;
  }
  return std::optional<SafeOutput>(std::in_place, setup.options.junit,
                                   std::vector<KeptFile>{{setup.plugin, "the plug-in"}});
}

// Everything the checks found, for the reports.
struct Findings {
  std::vector<CheckResult> results;
  std::vector<std::pair<std::string, std::string>> not_run;  // name, why
  std::map<std::pair<std::int32_t, std::string>, std::int64_t> callbacks;
};

// The command that runs the check again alone, with the seed that gave it.
// The text as one word of a POSIX shell.
std::string shell_word(const std::string& text) {
  std::string word = "'";
  for (const char c : text) {
    word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return word + "'";
}

std::string reproduce_command(const Setup& setup, const CheckResult& result) {
  std::string command =
      fmt::format("sbhost validate --plugin {} --only {}", shell_word(setup.plugin), result.spec->name);
  if (setup.options.strictness != validate::DEFAULT_STRICTNESS) {
    command += fmt::format(" --strictness {}", setup.options.strictness);
  }
  if (result.spec->randomised) {
    command += fmt::format(" --seed {}", result.seed);
  }
  return command;
}

// The render commands of the result, with the plug-in's path filled in;
// empty where no render shows the finding.
std::string render_commands(const Setup& setup, const CheckResult& result) {
  std::string commands = result.outcome.render;
  const std::string placeholder = validate::RENDER_PLUGIN;
  const std::string plugin = shell_word(setup.plugin);
  for (std::size_t at = commands.find(placeholder); at != std::string::npos;
       at = commands.find(placeholder, at + plugin.size())) {
    commands.replace(at, placeholder.size(), plugin);
  }
  return commands;
}

void print_result(const Setup& setup, const CheckResult& result) {
  if (!setup.options.json) {
    print_out("{}  {:<18} {}{}\n", validate::verdict_name(result.outcome.verdict), result.spec->name,
              as_utf8(result.outcome.message), seed_note(result));
    if (result.outcome.verdict == Verdict::Fail || result.outcome.verdict == Verdict::Warn) {
      print_out("      reproduce: {}\n", as_utf8(reproduce_command(setup, result)));
      if (const std::string render = render_commands(setup, result); !render.empty()) {
        print_out("      as a render: {}\n", as_utf8(render));
      }
    }
    (void)std::fflush(out());
  }
}

// Runs one check up to --repeat times with successive seeds, keeps the
// weightiest outcome and answers the last run's report.
validate::CheckReport run_repeated(const Setup& setup, const CheckSpec& spec, const validate::PluginFacts& facts,
                                   Findings& findings) {
  CheckResult result{&spec, {}, setup.seed, 0.0};
  validate::CheckReport last;
  for (int r = 0; r < setup.options.repeat; ++r) {
    const std::uint64_t run_seed = setup.seed + static_cast<std::uint64_t>(r);
    RunResult run = run_check(spec, setup.library, setup.options.strictness, run_seed, facts, setup.timeout);
    for (const validate::CallbackUse& use : run.report.callbacks) {
      findings.callbacks[{use.opcode, use.thread}] += use.count;
    }
    result.seconds += run.seconds;
    if (r == 0 || run.outcome.verdict > result.outcome.verdict) {
      result.outcome = run.outcome;
      result.seed = run_seed;
    }
    last = std::move(run.report);
    if (result.outcome.verdict == Verdict::Fail || !spec.randomised) {
      break;  // a fixed check gives the same every time
    }
  }
  findings.results.push_back(result);
  print_result(setup, result);
  return last;
}

// The plug-in did not load: every other check of the strictness is not run.
void mark_not_loaded(const Setup& setup, Findings& findings) {
  for (const CheckSpec& spec : validate::all_checks()) {
    if (&spec != &describing_check() && spec.level <= setup.options.strictness) {
      findings.not_run.emplace_back(spec.name, "the plug-in did not load");
    }
  }
}

void run_plan(const Setup& setup, const validate::PluginFacts& facts, Findings& findings) {
  std::set<std::string> not_passed;
  for (const PlannedCheck& planned : make_plan(setup.options, facts)) {
    if (!planned.not_applicable.empty()) {
      findings.not_run.emplace_back(planned.spec->name, planned.not_applicable);
      continue;
    }
    if (planned.spec->stands_on != nullptr && not_passed.contains(planned.spec->stands_on)) {
      CheckResult skipped{
          planned.spec,
          {Verdict::Info, fmt::format("skipped: it stands on {}, which did not pass", planned.spec->stands_on)},
          setup.seed,
          0.0};
      findings.results.push_back(skipped);
      print_result(setup, skipped);
      not_passed.insert(planned.spec->name);
      continue;
    }
    run_repeated(setup, *planned.spec, facts, findings);
    if (findings.results.back().outcome.verdict != Verdict::Pass) {
      not_passed.insert(planned.spec->name);
    }
  }
}

// The load check first; the rest only once it has described the plug-in.
Findings run_checks(const Setup& setup) {
  Findings findings;
  const validate::CheckReport described = run_repeated(setup, describing_check(), {}, findings);
  if (!described.facts || findings.results.back().outcome.verdict == Verdict::Fail) {
    mark_not_loaded(setup, findings);
  } else {
    run_plan(setup, *described.facts, findings);
  }
  return findings;
}

// The verdicts counted, the time taken and the exit status.
struct Summary {
  int passed = 0;
  int warned = 0;
  int failed = 0;
  int info = 0;
  double seconds = 0.0;
  int status = STATUS_OK;
};

Summary summarise(const Findings& findings, double seconds) {
  Summary summary;
  for (const CheckResult& result : findings.results) {
    switch (result.outcome.verdict) {
      case Verdict::Pass:
        ++summary.passed;
        break;
      case Verdict::Warn:
        ++summary.warned;
        break;
      case Verdict::Fail:
        ++summary.failed;
        break;
      case Verdict::Info:
        ++summary.info;
        break;
    }
  }
  // Each unanswered request is an INFO line of its own.
  std::set<std::int32_t> requests;
  for (const auto& entry : findings.callbacks) {
    requests.insert(entry.first.first);
  }
  summary.info += static_cast<int>(requests.size());
  summary.seconds = seconds;
  summary.status = summary.failed > 0 ? STATUS_CHECK_FAILED : STATUS_OK;
  return summary;
}

void print_json(const Setup& setup, const Findings& findings, const Summary& summary) {
  nlohmann::json document;
  document["plugin"] = escaped_name(setup.plugin);
  document["strictness"] = setup.options.strictness;
  document["seed"] = setup.seed;
  document["repeat"] = setup.options.repeat;
  document["checks"] = nlohmann::json::array();
  for (const CheckResult& result : findings.results) {
    nlohmann::json check{{"name", result.spec->name},
                         {"level", result.spec->level},
                         {"verdict", validate::verdict_name(result.outcome.verdict)},
                         {"message", as_utf8(result.outcome.message)},
                         {"seconds", result.seconds}};
    if (result.spec->randomised) {
      check["seed"] = result.seed;
    }
    if (result.outcome.verdict == Verdict::Fail || result.outcome.verdict == Verdict::Warn) {
      check["reproduce"] = reproduce_command(setup, result);
      if (const std::string render = render_commands(setup, result); !render.empty()) {
        check["render"] = render;
      }
    }
    document["checks"].push_back(check);
  }
  document["not_run"] = nlohmann::json::array();
  for (const auto& [name, why] : findings.not_run) {
    document["not_run"].push_back({{"name", name}, {"reason", why}});
  }
  document["callbacks"] = nlohmann::json::array();
  for (const auto& [key, count] : findings.callbacks) {
    document["callbacks"].push_back({{"opcode", key.first}, {"thread", key.second}, {"count", count}});
  }
  document["summary"] = {{"checks", findings.results.size()}, {"passed", summary.passed}, {"warned", summary.warned},
                         {"failed", summary.failed},          {"info", summary.info},     {"seconds", summary.seconds},
                         {"status", summary.status}};
  print_out("{}\n", document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Unanswered callbacks, one INFO line per request, then the summary line.
void print_text(const Findings& findings, const Summary& summary) {
  std::map<std::int32_t, std::vector<std::string>> by_opcode;
  for (const auto& [key, count] : findings.callbacks) {
    by_opcode[key.first].push_back(fmt::format("{} from the {}", count, key.second));
  }
  for (const auto& [opcode, uses] : by_opcode) {
    print_out("INFO  {:<18} request {} unanswered: {}\n", "callbacks", callback_name(opcode), fmt::join(uses, ", "));
  }
  // Checks not run for the same reason are named together.
  std::vector<std::pair<std::string, std::vector<std::string>>> by_reason;
  for (const auto& item : findings.not_run) {
    const std::string& why = item.second;
    auto group = std::find_if(by_reason.begin(), by_reason.end(), [&](const auto& g) { return g.first == why; });
    if (group == by_reason.end()) {
      by_reason.push_back({why, {}});
      group = by_reason.end() - 1;
    }
    group->second.push_back(item.first);
  }
  std::vector<std::string> skipped;
  skipped.reserve(by_reason.size());
  for (const auto& [why, names] : by_reason) {
    skipped.push_back(fmt::format("{}: {}", fmt::join(names, ", "), why));
  }
  const std::size_t checks = findings.results.size();
  print_out("summary: {} check{}: {} passed, {} warned, {} failed, {} info{}; {:.1f} s; {}\n", checks,
            checks == 1 ? "" : "s", summary.passed, summary.warned, summary.failed, summary.info,
            skipped.empty() ? std::string() : fmt::format("; not run: {}", fmt::join(skipped, "; ")), summary.seconds,
            summary.failed > 0 ? "FAILED" : "passed");
}

std::string junit_testcase(const std::string& suite, const CheckResult& result) {
  const std::string message = xml_text(result.outcome.message + seed_note(result));
  std::string xml = fmt::format(R"(    <testcase classname="{}" name="{}" time="{:.3f}">)", xml_text(suite),
                                result.spec->name, result.seconds);
  switch (result.outcome.verdict) {
    case Verdict::Fail:
      xml += fmt::format("<failure message=\"{}\">{}</failure>", message, message);
      break;
    case Verdict::Warn:
    case Verdict::Info:
    case Verdict::Pass:
      xml += fmt::format("<system-out>{} {}</system-out>", validate::verdict_name(result.outcome.verdict), message);
      break;
  }
  xml += "</testcase>\n";
  return xml;
}

std::string junit_xml(const Setup& setup, const Findings& findings, const Summary& summary) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::string suite = std::filesystem::path(setup.plugin).filename().string();
  const std::size_t tests = findings.results.size() + findings.not_run.size();
  xml += fmt::format("<testsuites name=\"sbhost validate\" tests=\"{}\" failures=\"{}\" time=\"{:.3f}\">\n", tests,
                     summary.failed, summary.seconds);
  xml += fmt::format("  <testsuite name=\"{}\" tests=\"{}\" failures=\"{}\" skipped=\"{}\" time=\"{:.3f}\">\n",
                     xml_text(suite), tests, summary.failed, findings.not_run.size(), summary.seconds);
  xml += fmt::format(
      "    <properties>\n      <property name=\"plugin\" value=\"{}\"/>\n      <property name=\"strictness\" "
      "value=\"{}\"/>\n      <property name=\"seed\" value=\"{}\"/>\n    </properties>\n",
      xml_text(setup.plugin), setup.options.strictness, setup.seed);
  for (const CheckResult& result : findings.results) {
    xml += junit_testcase(suite, result);
  }
  for (const auto& [name, why] : findings.not_run) {
    xml += fmt::format("    <testcase classname=\"{}\" name=\"{}\"><skipped message=\"{}\"/></testcase>\n",
                       xml_text(suite), name, xml_text(why));
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

}  // namespace

std::string validate_check_list() {
  std::string list;
  for (const CheckSpec& spec : validate::all_checks()) {
    list += fmt::format("  {:<18} from {:>2}  {}\n", spec.name, spec.level, spec.about);
  }
  return list;
}

int run_validate(const ValidateOptions& options) {
  const Setup setup = checked_setup(options);
  // Each check's child is in a group of its own, out of reach of the
  // terminal's Ctrl-C: the guard lets the child runner end it first.
  const InterruptGuard guard;
  std::optional<SafeOutput> junit = open_junit(setup);
  const auto started = Clock::now();
  if (!options.json) {
    print_out("sbhost validate: {} at strictness {}, seed {}{}\n", setup.plugin, options.strictness, setup.seed,
              options.repeat > 1 ? fmt::format(", {} repetitions", options.repeat) : std::string());
    (void)std::fflush(out());
  }
  const Findings findings = run_checks(setup);
  const Summary summary = summarise(findings, std::chrono::duration<double>(Clock::now() - started).count());
  if (options.json) {
    print_json(setup, findings, summary);
  } else {
    print_text(findings, summary);
  }
  if (junit) {
    junit->write(junit_xml(setup, findings, summary));
    junit->commit();
  }
  return summary.status;
}

}  // namespace sbhost
