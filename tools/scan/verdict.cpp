/*
 * Both ends of the line protocol between a scan's child and its parent, and the judgement that
 * follows. The child writes one JSON object and a newline for a stage, read_report folds those
 * lines into one ChildReport in the order they came, and scan_verdict weighs the report against
 * the child's wait status. A closed line counts only after a loaded one.
 */
#include "tools/scan/verdict.h"

#include <sys/wait.h>

#include <cstring>

#include <fmt/format.h>

#include "tools/common/json.h"
#include "tools/common/process_io.h"
#include "tools/common/text.h"

namespace sbhost {

namespace {

std::optional<std::int32_t> field(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) {
    return std::nullopt;
  }
  return found->get<std::int32_t>();
}

void read_line(std::string_view line, ChildReport& report) {
  // With exceptions turned off, text that is not JSON parses to a discarded value, which is no
  // object, so stray output is dropped here.
  const Json entry = Json::parse(line, nullptr, false);
  if (!entry.is_object()) {
    return;
  }
  if (const auto loaded = entry.find("loaded"); loaded != entry.end() && loaded->is_object()) {
    const auto id = field(*loaded, "unique_id");
    const auto inputs = field(*loaded, "inputs");
    const auto outputs = field(*loaded, "outputs");
    const auto params = field(*loaded, "params");
    // The record counts whole or not at all: a missing or non-integer field leaves `loaded` as it
    // was.
    if (id && inputs && outputs && params) {
      report.loaded = LoadedPlugin{*id, *inputs, *outputs, *params};
    }
  } else if (entry.contains("closed")) {
    report.closed = report.loaded.has_value();
  } else if (const auto error = entry.find("error"); error != entry.end() && error->is_string()) {
    report.error = error->get<std::string>();
    const auto not_plugin = entry.find("not_plugin");
    report.not_plugin = not_plugin != entry.end() && not_plugin->is_boolean() && not_plugin->get<bool>();
  }
}

}  // namespace

std::string loaded_line(const LoadedPlugin& plugin) {
  const Json line{{"loaded",
                   {{"unique_id", plugin.unique_id},
                    {"inputs", plugin.inputs},
                    {"outputs", plugin.outputs},
                    {"params", plugin.params}}}};
  return line.dump() + "\n";
}

std::string closed_line() { return Json{{"closed", true}}.dump() + "\n"; }

std::string error_line(const std::string& reason, bool not_plugin) {
  // dump() throws on a string that is not UTF-8, so the reason is converted first.
  Json line{{"error", as_utf8(reason)}};
  if (not_plugin) {
    line["not_plugin"] = true;
  }
  return line.dump() + "\n";
}

ChildReport read_report(std::string_view text) {
  ChildReport report;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      break;  // a line cut short
    }
    read_line(text.substr(at, end - at), report);
    at = end + 1;
  }
  return report;
}

ScanVerdict scan_verdict(const ChildEnd& end, const ChildReport& report, double timeout_seconds) {
  const std::string when = report.loaded ? " when closed" : "";
  const int status = end.wait_status;
  ScanVerdict verdict{false, {}, report.loaded};
  // How the child ended comes first: a plug-in that answered and then
  // crashed while closing is not fine.
  if (end.timed_out) {
    verdict.result = fmt::format("timed out{} after {} s", when, timeout_seconds);
  } else if (WIFSIGNALED(status)) {
    verdict.result = "crashed" + when + " (" + signal_text(WTERMSIG(status)) + ")";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || (report.loaded && !report.closed)) {
    // Status 0 can land here too: a library that ends the process itself while closing leaves a
    // loaded line without a closed one, and gets "exited when closed with status 0".
    verdict.result = fmt::format("exited{} with status {}", when, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  } else if (report.loaded) {
    verdict.ok = true;
    verdict.result = "ok";
  } else if (report.error) {
    // Reached only with exit status 0, so a child that reports an error must still exit with 0, or
    // the status hides its reason.
    verdict.result = *report.error;
    verdict.not_plugin = report.not_plugin;
  } else {
    verdict.result = "gave no answer";
  }
  return verdict;
}

}  // namespace sbhost
