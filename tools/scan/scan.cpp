#include "tools/scan/scan.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "frame/host_record.h"
#include "host/plugin_host.h"
#include "tools/child.h"
#include "tools/console.h"
#include "tools/failure.h"
#include "tools/json.h"
#include "tools/plugin_path.h"
#include "tools/scan/verdict.h"
#include "tools/text.h"

namespace sbhost {

namespace {

namespace fs = std::filesystem;

bool is_library(const fs::directory_entry& entry) {
  std::error_code error;
  return entry.path().extension() == ".so" && entry.is_regular_file(error);
}

// Every library under the folders, each once, in order of their paths.
std::vector<std::string> libraries_under(const std::vector<std::string>& folders) {
  std::set<std::string> found;
  for (const std::string& folder : folders) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
      continue;
    }
    const auto options =
        fs::directory_options::follow_directory_symlink | fs::directory_options::skip_permission_denied;
    for (fs::recursive_directory_iterator it(folder, options, error), end; !error && it != end; it.increment(error)) {
      if (is_library(*it)) {
        found.insert(it->path().lexically_normal().string());
      }
    }
  }
  return {found.begin(), found.end()};
}

// The reason without the library's path: the line names it already.
std::string reason_without_path(std::string reason, const std::string& path) {
  const std::string cannot_load = "cannot load " + path + ":";
  if (reason.rfind(path + " ", 0) == 0) {
    reason.erase(0, path.size() + 1);
  } else if (reason.rfind(cannot_load, 0) == 0) {
    reason = "cannot load:" + reason.substr(cannot_load.size());
  }
  return reason;
}

// In the child: loads the library as render and info do and reports each
// stage it reaches.
void scan_in_child(const std::string& path, int report) {
  try {
    host::Effect effect = load_plugin(path);
    const frame::HostRecord& record = effect.record();
    // The parent has what it needs before the plug-in is closed and unloaded.
    write_all(report, loaded_line({record.unique_id, record.input_count, record.output_count, record.param_count}));
    effect.close();
    write_all(report, closed_line());
  } catch (const std::exception& e) {
    write_all(report, error_line(reason_without_path(e.what(), path)));
  } catch (...) {
    write_all(report, error_line("the plug-in threw an exception"));
  }
}

ScanVerdict scan_one(const std::string& path, double timeout_seconds) {
  (void)std::fflush(out());
  const ChildRun run = run_in_child([&](int report) { scan_in_child(path, report); }, timeout_seconds);
  if (!run.started) {
    return {false, run.error, std::nullopt};
  }
  return scan_verdict(run.end, read_report(run.report), timeout_seconds);
}

const char* kind(const LoadedPlugin& plugin) { return plugin.inputs == 0 ? "instrument" : "effect"; }

void print_line(const std::string& path, const ScanVerdict& v) {
  if (!v.ok) {
    fmt::print(out(), "{}  {}\n", path, as_utf8(v.result));
    return;
  }
  const LoadedPlugin& p = *v.plugin;
  fmt::print(out(), "{}  ok  {}  {}/{}  {}  {}\n", path, four_char_text(p.unique_id), p.inputs, p.outputs,
             plural(p.params, "parameter"), kind(p));
}

Json json_entry(const std::string& path, const ScanVerdict& v) {
  Json entry{{"path", json_text(path)}, {"ok", v.ok}, {"result", json_text(v.result)}};
  if (v.ok) {
    const LoadedPlugin& p = *v.plugin;
    entry["unique_id"] = four_char_text(p.unique_id);
    entry["unique_id_hex"] = hex_code(p.unique_id);
    entry["inputs"] = p.inputs;
    entry["outputs"] = p.outputs;
    entry["param_count"] = p.params;
    entry["kind"] = kind(p);
  }
  return entry;
}

}  // namespace

std::vector<std::string> default_scan_folders() {
  if (const char* path = std::getenv("VST_PATH"); path != nullptr && *path != '\0') {
    std::vector<std::string> folders;
    for (const std::string_view folder : split(path, ':')) {
      if (!folder.empty()) {
        folders.emplace_back(folder);
      }
    }
    return folders;
  }
  std::vector<std::string> folders;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    folders.push_back((fs::path(home) / ".vst").string());
  }
  folders.emplace_back("/usr/local/lib/vst");
  folders.emplace_back("/usr/lib/vst");
  return folders;
}

int run_scan(const ScanOptions& options) {
  const double timeout = timeout_option(options.timeout);
  const std::vector<std::string> folders = options.folders.empty() ? default_scan_folders() : options.folders;
  for (const std::string& folder : options.folders) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
      throw Failure("cannot scan " + folder + ": not a folder");
    }
  }
  Json entries = Json::array();
  std::size_t failed = 0;
  const std::vector<std::string> libraries = libraries_under(folders);
  for (const std::string& library : libraries) {
    const ScanVerdict verdict = scan_one(library, timeout);
    failed += verdict.ok ? 0 : 1;
    if (options.json) {
      entries.push_back(json_entry(library, verdict));
    } else {
      print_line(library, verdict);
      (void)std::fflush(out());
    }
  }
  if (options.json) {
    Json quoted = Json::array();
    for (const std::string& folder : folders) {
      quoted.push_back(json_text(folder));
    }
    fmt::print(out(), "{}", json_document({{"folders", quoted}, {"plugins", entries}}));
  } else {
    fmt::print(stderr, "sbhost: scanned {} in {}: {} ok, {} not\n",
               plural(static_cast<std::int64_t>(libraries.size()), "librar", "y", "ies"),
               plural(static_cast<std::int64_t>(folders.size()), "folder"), libraries.size() - failed, failed);
  }
  return STATUS_OK;
}

}  // namespace sbhost
