#include "tools/validate/validate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "frame/host_record.h"
#include "tools/child.h"
#include "tools/console.h"
#include "tools/failure.h"
#include "tools/plugin_path.h"
#include "tools/text.h"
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

std::set<std::string> check_names(const std::vector<std::string>& names, const char* option) {
  std::set<std::string> found;
  for (const std::string& name : names) {
    if (find_check(name) == nullptr) {
      std::vector<std::string> known;
      for (const CheckSpec& spec : validate::all_checks()) {
        known.emplace_back(spec.name);
      }
      throw Failure(fmt::format("{} names no check \"{}\"; the checks are {}", option, name, fmt::join(known, ", ")));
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
  std::vector<PlannedCheck> plan;
  for (const CheckSpec& spec : validate::all_checks()) {
    const std::string name = spec.name;
    if (name == "load" || spec.level > options.strictness) {
      continue;
    }
    // The block-cut check stands on the determinism check.
    const bool needed =
        name == "determinism" && wanted("block-split") && find_check("block-split")->level <= options.strictness;
    if (!wanted(name) && !needed) {
      continue;
    }
    PlannedCheck planned{&spec, ""};
    if (name == "programs" && facts.programs == 0) {
      planned.not_applicable = "the plug-in has no programs";
    } else if (name == "chunks" && !facts.chunks()) {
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
        validate::CheckContext context{plugin, strictness, seed, facts, nullptr};
        try {
          if (spec.run != validate::check_load) {
            context.library = host::Library::open(plugin);
          }
          spec.run(context, reporter);
        } catch (const std::exception& e) {
          reporter.error(std::string("the check could not go on: ") + e.what());
        }
        validate::report_callbacks(reporter);
        reporter.done();
      },
      timeout);
  RunResult result;
  result.report = validate::parse_report(ending.report);
  result.outcome = validate::judge(ending, result.report, timeout);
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

}  // namespace

std::string validate_check_list() {
  std::string list;
  for (const CheckSpec& spec : validate::all_checks()) {
    list += fmt::format("  {:<18} from {:>2}  {}\n", spec.name, spec.level, spec.about);
  }
  return list;
}

int run_validate(const ValidateOptions& options) {
  if (options.strictness < validate::MIN_STRICTNESS || options.strictness > validate::MAX_STRICTNESS) {
    throw Failure(fmt::format("--strictness {} is not within 1 to 10", options.strictness));
  }
  if (options.repeat < 1 || options.repeat > MAX_REPEAT) {
    throw Failure(fmt::format("--repeat {} is not within 1 to {}", options.repeat, MAX_REPEAT));
  }
  const double timeout = timeout_option(options.timeout);
  (void)check_names(options.only, "--only");
  (void)check_names(options.skip, "--skip");
  const std::string plugin = options.plugin.empty() ? default_plugin_path().string() : options.plugin;
  {
    std::error_code error;
    if (!std::filesystem::is_regular_file(plugin, error)) {
      throw Failure("cannot validate " + plugin + ": no such file");
    }
  }
  const std::uint64_t seed = options.seed
                                 ? *options.seed
                                 : (static_cast<std::uint64_t>(std::random_device{}()) << 32U) ^ std::random_device{}();
  // Refused before the first check rather than after the last.
  std::ofstream junit;
  if (!options.junit.empty()) {
    junit.open(options.junit, std::ios::binary | std::ios::trunc);
    if (!junit) {
      throw Failure("cannot write " + options.junit);
    }
  }
  const auto started = Clock::now();
  if (!options.json) {
    fmt::print(out(), "sbhost validate: {} at strictness {}, seed {}{}\n", plugin, options.strictness, seed,
               options.repeat > 1 ? fmt::format(", {} repetitions", options.repeat) : std::string());
    (void)std::fflush(out());
  }

  std::vector<CheckResult> results;
  std::vector<std::pair<std::string, std::string>> not_run;  // name, why
  std::map<std::pair<std::int32_t, std::string>, std::int64_t> callbacks;
  const auto print_result = [&](const CheckResult& result) {
    if (!options.json) {
      fmt::print(out(), "{}  {:<18} {}{}\n", validate::verdict_name(result.outcome.verdict), result.spec->name,
                 as_utf8(result.outcome.message), seed_note(result));
      (void)std::fflush(out());
    }
  };
  const auto run_repeated = [&](const CheckSpec& spec, const validate::PluginFacts& facts) {
    CheckResult result{&spec, {}, seed, 0.0};
    validate::CheckReport last;
    for (int r = 0; r < options.repeat; ++r) {
      const std::uint64_t run_seed = seed + static_cast<std::uint64_t>(r);
      RunResult run = run_check(spec, plugin, options.strictness, run_seed, facts, timeout);
      for (const validate::CallbackUse& use : run.report.callbacks) {
        callbacks[{use.opcode, use.thread}] += use.count;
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
    results.push_back(result);
    print_result(result);
    return last;
  };

  const validate::CheckReport described = run_repeated(*find_check("load"), {});
  bool deterministic = true;
  if (!described.facts || results.back().outcome.verdict == Verdict::Fail) {
    for (const CheckSpec& spec : validate::all_checks()) {
      if (std::string(spec.name) != "load" && spec.level <= options.strictness) {
        not_run.emplace_back(spec.name, "the plug-in did not load");
      }
    }
  } else {
    for (const PlannedCheck& planned : make_plan(options, *described.facts)) {
      if (!planned.not_applicable.empty()) {
        not_run.emplace_back(planned.spec->name, planned.not_applicable);
        continue;
      }
      if (std::string(planned.spec->name) == "block-split" && !deterministic) {
        CheckResult skipped{planned.spec, {Verdict::Info, "skipped: the plug-in is not deterministic"}, seed, 0.0};
        results.push_back(skipped);
        print_result(skipped);
        continue;
      }
      run_repeated(*planned.spec, *described.facts);
      if (std::string(planned.spec->name) == "determinism") {
        deterministic = results.back().outcome.verdict == Verdict::Pass;
      }
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

  // Unanswered callbacks: one INFO line per request.
  std::map<std::int32_t, std::vector<std::string>> by_opcode;
  for (const auto& [key, count] : callbacks) {
    by_opcode[key.first].push_back(fmt::format("{} from the {}", count, key.second));
  }
  std::map<Verdict, int> counts;
  for (const CheckResult& result : results) {
    ++counts[result.outcome.verdict];
  }
  const bool failed = counts[Verdict::Fail] > 0;
  const int status = failed ? STATUS_DIFFERENT : STATUS_OK;

  if (options.json) {
    nlohmann::json document;
    document["plugin"] = plugin;
    document["strictness"] = options.strictness;
    document["seed"] = seed;
    document["repeat"] = options.repeat;
    document["checks"] = nlohmann::json::array();
    for (const CheckResult& result : results) {
      nlohmann::json check{{"name", result.spec->name},
                           {"level", result.spec->level},
                           {"verdict", validate::verdict_name(result.outcome.verdict)},
                           {"message", as_utf8(result.outcome.message)},
                           {"seconds", result.seconds}};
      if (result.spec->randomised) {
        check["seed"] = result.seed;
      }
      document["checks"].push_back(check);
    }
    document["not_run"] = nlohmann::json::array();
    for (const auto& [name, why] : not_run) {
      document["not_run"].push_back({{"name", name}, {"reason", why}});
    }
    document["callbacks"] = nlohmann::json::array();
    for (const auto& [key, count] : callbacks) {
      document["callbacks"].push_back({{"opcode", key.first}, {"thread", key.second}, {"count", count}});
    }
    document["summary"] = {{"checks", results.size()},
                           {"passed", counts[Verdict::Pass]},
                           {"warned", counts[Verdict::Warn]},
                           {"failed", counts[Verdict::Fail]},
                           {"info", counts[Verdict::Info]},
                           {"seconds", seconds},
                           {"status", status}};
    fmt::print(out(), "{}\n", document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
  } else {
    for (const auto& [opcode, uses] : by_opcode) {
      fmt::print(out(), "INFO  {:<18} request {} unanswered: {}\n", "callbacks", callback_name(opcode),
                 fmt::join(uses, ", "));
    }
    std::vector<std::string> skipped;
    skipped.reserve(not_run.size());
    for (const auto& [name, why] : not_run) {
      skipped.push_back(fmt::format("{}: {}", name, why));
    }
    fmt::print(out(), "summary: {} checks: {} passed, {} warned, {} failed, {} info{}; {:.1f} s; {}\n", results.size(),
               counts[Verdict::Pass], counts[Verdict::Warn], counts[Verdict::Fail], counts[Verdict::Info],
               skipped.empty() ? std::string() : fmt::format("; not run: {}", fmt::join(skipped, "; ")), seconds,
               failed ? "FAILED" : "passed");
  }

  if (!options.junit.empty()) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string suite = std::filesystem::path(plugin).filename().string();
    xml += fmt::format("<testsuites name=\"sbhost validate\" tests=\"{}\" failures=\"{}\" time=\"{:.3f}\">\n",
                       results.size() + not_run.size(), counts[Verdict::Fail], seconds);
    xml +=
        fmt::format("  <testsuite name=\"{}\" tests=\"{}\" failures=\"{}\" skipped=\"{}\" time=\"{:.3f}\">\n",
                    xml_text(suite), results.size() + not_run.size(), counts[Verdict::Fail], not_run.size(), seconds);
    xml += fmt::format(
        "    <properties>\n      <property name=\"plugin\" value=\"{}\"/>\n      <property name=\"strictness\" "
        "value=\"{}\"/>\n      <property name=\"seed\" value=\"{}\"/>\n    </properties>\n",
        xml_text(plugin), options.strictness, seed);
    for (const CheckResult& result : results) {
      const std::string message = xml_text(result.outcome.message + seed_note(result));
      xml += fmt::format(R"(    <testcase classname="{}" name="{}" time="{:.3f}">)", xml_text(suite), result.spec->name,
                         result.seconds);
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
    }
    for (const auto& [name, why] : not_run) {
      xml += fmt::format("    <testcase classname=\"{}\" name=\"{}\"><skipped message=\"{}\"/></testcase>\n",
                         xml_text(suite), name, xml_text(why));
    }
    xml += "  </testsuite>\n</testsuites>\n";
    junit << xml;
    junit.close();
    if (!junit) {
      throw Failure("cannot write " + options.junit);
    }
  }
  return status;
}

}  // namespace sbhost
