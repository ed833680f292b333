#include "tools/scan/scan.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "frame/host_record.h"
#include "host/plugin_host.h"
#include "tools/common/child.h"
#include "tools/common/console.h"
#include "tools/common/early_exit.h"
#include "tools/common/failure.h"
#include "tools/common/interrupt.h"
#include "tools/common/json.h"
#include "tools/common/plugin_path.h"
#include "tools/common/process_io.h"
#include "tools/common/text.h"
#include "tools/scan/verdict.h"

namespace sbhost {

namespace {

namespace fs = std::filesystem;

// What a scan found under its folders: each library once, each folder it
// could not read and each entry it could not examine (to tell whether it is
// a library or a folder), by path, with why it cannot try them ("" for
// those it can).
struct Found {
  std::map<std::string, std::string> libraries;
  std::map<std::string, std::string> unreadable_folders;
  std::map<std::string, std::string> unexamined;
};

// Why stat failed on an entry the listing named, or empty for a link to
// nothing that is not named as a library (nothing a scan would try).
std::string unexamined_reason(const fs::path& path, int error) {
  struct stat link {};
  const bool is_link = lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  switch (error) {
    case ENAMETOOLONG:
      return fmt::format("cannot examine it: its path of {} bytes is longer than the system allows",
                         path.native().size());
    case ENOENT:
      if (is_link) {
        return path.extension() == ".so" ? "a link to nothing" : "";
      }
      return "cannot examine it: it vanished while the folder was read";
    default:
      return std::string("cannot examine it: ") + std::strerror(error);
  }
}

using DeviceInode = std::pair<dev_t, ino_t>;

// The names in a folder, sorted, or the reason it cannot be read.
std::optional<std::vector<std::string>> folder_names(const fs::path& folder, std::string& reason) {
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) {
    reason = std::strerror(errno);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

// Every library under the folders, links followed. Each folder is searched
// once, by device and inode, so a link back to a parent is noted once and
// goes no further; a library that two links lead to is listed once.
Found libraries_under(const std::vector<std::string>& folders) {
  Found found;
  std::set<DeviceInode> folders_seen;
  std::set<DeviceInode> files_seen;
  for (const std::string& folder : folders) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) {
      // A default folder may well not exist; any other reason is told.
      if (errno != ENOENT) {
        found.unexamined[folder] = unexamined_reason(folder, errno);
      }
      continue;
    }
    if (!S_ISDIR(info.st_mode) || !folders_seen.insert({info.st_dev, info.st_ino}).second) {
      continue;
    }
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
      const fs::path current = pending.back();
      pending.pop_back();
      std::string reason;
      const std::optional<std::vector<std::string>> names = folder_names(current, reason);
      if (!names) {
        found.unreadable_folders[current.lexically_normal().string()] = "cannot read the folder: " + reason;
        continue;
      }
      std::vector<fs::path> below;
      for (const std::string& name : *names) {
        const fs::path path = current / name;
        if (stat(path.c_str(), &info) != 0) {
          if (std::string reason = unexamined_reason(path, errno); !reason.empty()) {
            found.unexamined[path.lexically_normal().string()] = std::move(reason);
          }
          continue;
        }
        if (S_ISDIR(info.st_mode)) {
          if (folders_seen.insert({info.st_dev, info.st_ino}).second) {
            below.push_back(path);
          } else {
            note(path.lexically_normal().string() + " leads to a folder searched already");
          }
        } else if (S_ISREG(info.st_mode) && path.extension() == ".so" &&
                   files_seen.insert({info.st_dev, info.st_ino}).second) {
          found.libraries[path.lexically_normal().string()] =
              access(path.c_str(), R_OK) == 0 ? "" : std::string("cannot read the file: ") + std::strerror(errno);
        }
      }
      // The first name first, as the listing is sorted.
      pending.insert(pending.end(), below.rbegin(), below.rend());
    }
  }
  return found;
}

// The reason without the library's path: the line names it already. The
// loader's messages name it as given or made absolute.
std::string reason_without_path(std::string reason, const std::string& path) {
  for (const std::string& name : {path, fs::absolute(path).lexically_normal().string()}) {
    const std::string cannot_load = "cannot load " + name + ":";
    if (reason.rfind(name + " ", 0) == 0) {
      reason.erase(0, name.size() + 1);
    } else if (reason.rfind(cannot_load, 0) == 0) {
      reason = "cannot load:" + reason.substr(cannot_load.size());
    }
  }
  return reason;
}

// In the child: loads the library as render and info do and reports each
// stage it reaches.
void scan_in_child(const std::string& path, int report) {
  // A plug-in that ends the process still gives an answer.
  report_early_exit_to(report, error_line("the plug-in ended the process before sbhost was done"));
  try {
    host::Effect effect = load_plugin(path);
    const frame::HostRecord& record = effect.record();
    // The parent has what it needs before the plug-in is closed and unloaded.
    write_all(report, loaded_line({record.unique_id, record.input_count, record.output_count, record.param_count}));
    effect.close();
    write_all(report, closed_line());
  } catch (const NotAPlugin& e) {
    write_all(report, error_line(reason_without_path(e.what(), path), true));
  } catch (const std::exception& e) {
    write_all(report, error_line(reason_without_path(e.what(), path)));
  } catch (...) {
    write_all(report, error_line("the plug-in threw an exception"));
  }
}

ScanVerdict scan_one(const std::string& path, double timeout_seconds) {
  (void)std::fflush(out());
  const ChildRun run =
      run_in_child([&](int report) { scan_in_child(path, report); }, timeout_seconds, "the scan is not complete");
  if (!run.started) {
    // Out of processes or descriptors: sbhost's own plight, not the
    // library's, which would otherwise be listed as failing.
    throw Failure(fmt::format("cannot scan {}: {}; the scan is not complete", path, run.error));
  }
  ScanVerdict verdict = scan_verdict(run.end, read_report(run.report), timeout_seconds);
  if (run.strays > 0) {
    // A host's scanner would carry them for ever.
    verdict.ok = false;
    verdict.result = (verdict.result == "ok" ? std::string() : verdict.result + "; ") +
                     fmt::format("it left {} running, which sbhost ended", plural(run.strays, "process", "", "es"));
  }
  return verdict;
}

const char* kind(const LoadedPlugin& plugin) { return plugin.inputs == 0 ? "instrument" : "effect"; }

void print_line(const std::string& name, const ScanVerdict& v) {
  // A file's name may hold anything but '/' and a zero byte.
  const std::string path = printable(name, std::string::npos);
  if (!v.ok) {
    print_out("{}  {}\n", path, one_line(as_utf8(v.result)));
    return;
  }
  const LoadedPlugin& p = *v.plugin;
  print_out("{}  ok  {}  {}/{}  {}  {}\n", path, four_char_text(p.unique_id), p.inputs, p.outputs,
            plural(p.params, "parameter"), kind(p));
}

Json json_entry(const std::string& path, const ScanVerdict& v) {
  Json entry{{"path", json_path(path)}, {"ok", v.ok}, {"result", json_text(v.result)}, {"plugin", !v.not_plugin}};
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

// The folders named on the command line must be folders sbhost can list;
// the default ones may be missing.
void require_readable_folders(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
      throw Failure("cannot scan " + folder + ": not a folder");
    }
    std::string reason;
    if (!folder_names(folder, reason)) {
      throw Failure(fmt::format("cannot scan {}: {}", folder, reason));
    }
  }
}

Json json_folders(const std::vector<std::string>& folders) {
  Json quoted = Json::array();
  for (const std::string& name : folders) {
    quoted.push_back(json_path(name));
  }
  return quoted;
}

}  // namespace

int run_scan(const ScanOptions& options) {
  const double timeout = timeout_option(options.timeout);
  const std::vector<std::string> folders = options.folders.empty() ? default_scan_folders() : options.folders;
  require_readable_folders(options.folders);
  // A child that hangs is ended on Ctrl-C too: in a group of its own, the
  // terminal's signal does not reach it.
  const InterruptGuard guard;
  Json entries = Json::array();
  Json unreadable = Json::array();
  std::size_t failed = 0;
  std::size_t not_plugins = 0;
  const Found found = libraries_under(folders);
  Json unexamined = Json::array();
  // Lines in the order of their paths, the folders that cannot be read and
  // the entries that cannot be examined among the libraries.
  auto folder = found.unreadable_folders.begin();
  auto entry = found.unexamined.begin();
  const auto folders_before = [&](const std::string* path) {
    const auto print_before = [&](auto& it, const std::map<std::string, std::string>& map, Json& list) {
      for (; it != map.end() && (path == nullptr || it->first < *path); ++it) {
        if (options.json) {
          list.push_back({{"path", json_path(it->first)}, {"result", it->second}});
        } else {
          print_out("{}  {}\n", printable(it->first, std::string::npos), it->second);
        }
      }
    };
    print_before(folder, found.unreadable_folders, unreadable);
    print_before(entry, found.unexamined, unexamined);
  };
  // Libraries that are no plug-in at all come after the plug-ins' lines.
  std::vector<std::pair<std::string, ScanVerdict>> others;
  for (const auto& [library, cannot_read] : found.libraries) {
    folders_before(&library);
    const ScanVerdict verdict =
        cannot_read.empty() ? scan_one(library, timeout) : ScanVerdict{false, cannot_read, std::nullopt};
    failed += verdict.ok || verdict.not_plugin ? 0 : 1;
    not_plugins += verdict.not_plugin ? 1 : 0;
    if (options.json) {
      entries.push_back(json_entry(library, verdict));
    } else if (verdict.not_plugin) {
      others.emplace_back(library, verdict);
    } else {
      print_line(library, verdict);
      (void)std::fflush(out());
    }
  }
  folders_before(nullptr);
  for (const auto& [library, verdict] : others) {
    print_line(library, verdict);
  }
  const auto libraries = static_cast<std::int64_t>(found.libraries.size());
  const auto folders_unread = static_cast<std::int64_t>(found.unreadable_folders.size());
  const auto entries_unexamined = static_cast<std::int64_t>(found.unexamined.size());
  if (options.json) {
    print_out("{}", json_document({{"folders", json_folders(folders)},
                                   {"plugins", entries},
                                   {"unreadable_folders", unreadable},
                                   {"unexamined", unexamined}}));
  } else {
    const auto others = static_cast<std::int64_t>(not_plugins);
    print_err("sbhost: scanned {} in {}: {} ok, {} not{}{}{}\n", plural(libraries, "librar", "y", "ies"),
              plural(static_cast<std::int64_t>(folders.size()), "folder"),
              libraries - static_cast<std::int64_t>(failed) - others, failed,
              others == 0 ? "" : fmt::format("; {} not a plug-in at all", others),
              folders_unread == 0 ? "" : fmt::format("; {} unreadable", plural(folders_unread, "folder")),
              entries_unexamined == 0
                  ? ""
                  : fmt::format("; {} not examined", plural(entries_unexamined, "entr", "y", "ies")));
  }
  return failed == 0 && folders_unread == 0 && entries_unexamined == 0 ? STATUS_OK : STATUS_NOT_ALL_PLUGINS;
}

}  // namespace sbhost
