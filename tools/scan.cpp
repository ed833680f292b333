#include "tools/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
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
#include "tools/console.h"
#include "tools/early_exit.h"
#include "tools/failure.h"
#include "tools/info.h"
#include "tools/interrupt.h"
#include "tools/message.h"
#include "tools/number_option.h"
#include "tools/plugin_path.h"

namespace sbhost {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double MAX_TIMEOUT_SECONDS = 3600.0;

// What a child learned of one library.
struct ScanResult {
  std::string path;
  bool ok = false;
  std::string result;  // "ok", or why not
  std::int32_t unique_id = 0;
  std::int32_t inputs = 0;
  std::int32_t outputs = 0;
  std::int32_t params = 0;
};

double parse_timeout(const std::string& text) {
  const std::optional<double> seconds = decimal_number(text);
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0.0 || *seconds > MAX_TIMEOUT_SECONDS) {
    throw Failure("--timeout \"" + text + "\" is not a number of seconds above 0 and up to 3600");
  }
  return *seconds;
}

// What a scan found under its folders: each library once, and each folder
// it could not read, by path, with why it cannot try them ("" for those it
// can).
struct Found {
  std::map<std::string, std::string> libraries;
  std::map<std::string, std::string> unreadable_folders;
};

using FileId = std::pair<dev_t, ino_t>;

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
  std::set<FileId> folders_seen;
  std::set<FileId> files_seen;
  for (const std::string& folder : folders) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        !folders_seen.insert({info.st_dev, info.st_ino}).second) {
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
          continue;  // a link to nothing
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

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote <= 0 && errno != EINTR) {
      return;
    }
    done += wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
  }
}

// In the child: loads the library as render and info do and tells the
// parent, one field a line, what it found. Whatever the plug-in prints goes
// nowhere.
[[noreturn]] void scan_in_child(const std::string& path, int report) {
  // A plug-in that ends the process still gives an answer.
  report_early_exit_to(report);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    if (action.sa_handler != SIG_IGN) {
      action.sa_handler = SIG_DFL;
      sigaction(signal, &action, nullptr);
    }
  }
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
  }
  std::string message;
  try {
    host::Effect effect = load_plugin(path);
    const frame::HostRecord& record = effect.record();
    message = fmt::format("ok\n{}\n{}\n{}\n{}\n", record.unique_id, record.input_count, record.output_count,
                          record.param_count);
    // The parent has what it needs before the plug-in is closed and unloaded.
    write_all(report, message);
    effect.close();
    message.clear();
  } catch (const std::exception& e) {
    // The line names the library already.
    std::string reason = e.what();
    // The loader's messages name the library as given or made absolute.
    for (const std::string& name : {path, fs::absolute(path).lexically_normal().string()}) {
      const std::string cannot_load = "cannot load " + name + ":";
      if (reason.rfind(name + " ", 0) == 0) {
        reason.erase(0, name.size() + 1);
      } else if (reason.rfind(cannot_load, 0) == 0) {
        reason = "cannot load:" + reason.substr(cannot_load.size());
      }
    }
    message = "error\n" + reason + "\n";
  } catch (...) {
    message = "error\nthe plug-in threw an exception\n";
  }
  write_all(report, message);
  close(report);
  // No exit handlers: the plug-in's may run, or crash, after its library
  // was unloaded.
  _exit(0);
}

std::string signal_text(int number) {
  const char* name = strsignal(number);
  return fmt::format("signal {}{}{}", number, name != nullptr ? ": " : "", name != nullptr ? name : "");
}

// How a scan's child ended: what it reported, its wait status, and
// whether it had to be killed for taking too long.
struct ChildEnd {
  std::string report;
  int status = 0;
  bool timed_out = false;
};

// Reads what the child reports until it exits or its time is up, then ends
// its whole process group: a plug-in's helper that holds the report open
// would otherwise keep the scan waiting, and outlive it. On Ctrl-C or a
// kill the child goes too, and Interrupted is thrown.
ChildEnd watch_child(pid_t child, int report_fd, double timeout_seconds) {
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_seconds));
  ChildEnd end;
  bool exited = false;
  bool open = true;
  (void)fcntl(report_fd, F_SETFL, O_NONBLOCK);
  const auto drain = [&] {
    char buffer[512];
    ssize_t got = 0;
    while ((got = read(report_fd, buffer, sizeof buffer)) > 0) {
      end.report.append(buffer, static_cast<std::size_t>(got));
    }
    open = open && !(got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR));
  };
  while (!exited) {
    if (interruption() != 0) {
      kill(-child, SIGKILL);
      while (waitpid(child, &end.status, 0) < 0 && errno == EINTR) {
      }
      close(report_fd);
      stop_if_interrupted("the scan is not complete");
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      end.timed_out = true;
      break;
    }
    // While the report is open its end wakes the wait; once it is closed,
    // or held open by someone else, only the child's exit tells.
    pollfd ready{report_fd, POLLIN, 0};
    (void)poll(&ready, open ? 1 : 0, static_cast<int>(std::min<std::int64_t>(left, open ? 20 : 5)));
    drain();
    exited = waitpid(child, &end.status, WNOHANG) == child;
  }
  drain();
  // The child, when it timed out, and anything it left in its group.
  kill(-child, SIGKILL);
  if (!exited) {
    while (waitpid(child, &end.status, 0) < 0 && errno == EINTR) {
    }
  }
  close(report_fd);
  return end;
}

ScanResult scan_one(const std::string& path, double timeout_seconds) {
  ScanResult result;
  result.path = path;
  int pipe_fds[2] = {-1, -1};
  if (pipe(pipe_fds) != 0) {
    result.result = std::string("cannot start a child: ") + std::strerror(errno);
    return result;
  }
  (void)std::fflush(out());
  (void)std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    result.result = std::string("cannot start a child: ") + std::strerror(errno);
    return result;
  }
  if (child == 0) {
    // A group of its own: whatever the plug-in starts is ended with it.
    setpgid(0, 0);
    close(pipe_fds[0]);
    scan_in_child(path, pipe_fds[1]);
  }
  setpgid(child, child);  // here too, whichever of the two runs first
  close(pipe_fds[1]);
  const ChildEnd end = watch_child(child, pipe_fds[0], timeout_seconds);
  const std::string& report = end.report;
  const bool timed_out = end.timed_out;
  const int status = end.status;

  std::vector<std::string> fields;
  for (std::size_t at = 0; at < report.size();) {
    const std::size_t end = std::min(report.find('\n', at), report.size());
    fields.push_back(report.substr(at, end - at));
    at = end + 1;
  }
  const bool loaded = fields.size() >= 5 && fields[0] == "ok";
  if (loaded) {
    const auto number = [](const std::string& text) {
      long long value = 0;
      std::from_chars(text.data(), text.data() + text.size(), value);
      return static_cast<std::int32_t>(value);
    };
    result.unique_id = number(fields[1]);
    result.inputs = number(fields[2]);
    result.outputs = number(fields[3]);
    result.params = number(fields[4]);
  }
  const std::string when = loaded ? " when closed" : "";
  if (timed_out) {
    result.result = fmt::format("timed out{} after {} s", when, timeout_seconds);
  } else if (WIFSIGNALED(status)) {
    result.result = "crashed" + when + " (" + signal_text(WTERMSIG(status)) + ")";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    result.result = fmt::format("exited{} with status {}", when, WEXITSTATUS(status));
  } else if (loaded) {
    result.ok = true;
    result.result = "ok";
  } else if (fields.size() >= 2 && fields[0] == "error") {
    result.result = fields[1];
  } else {
    result.result = "gave no answer";
  }
  return result;
}

const char* kind(const ScanResult& result) { return result.inputs == 0 ? "instrument" : "effect"; }

void print_line(const ScanResult& r) {
  // A file's name may hold anything but '/' and a zero byte.
  const std::string path = printable(r.path, r.path.size());
  if (!r.ok) {
    fmt::print(out(), "{}  {}\n", path, one_line(host::as_utf8(r.result)));
    return;
  }
  fmt::print(out(), "{}  ok  {}  {}/{}  {} parameter{}  {}\n", path, host::four_char_text(r.unique_id), r.inputs,
             r.outputs, r.params, r.params == 1 ? "" : "s", kind(r));
}

std::string json_entry(const ScanResult& r) {
  std::string entry = fmt::format(R"(    {{"path": {}, "ok": {}, "result": {})", json_string(r.path),
                                  r.ok ? "true" : "false", json_string(r.result));
  if (r.ok) {
    entry += fmt::format(
        R"(, "unique_id": {}, "unique_id_hex": {}, "inputs": {}, "outputs": {}, "param_count": {}, "kind": {})",
        json_string(host::four_char_text(r.unique_id)), json_string(hex_code(r.unique_id)), r.inputs, r.outputs,
        r.params, json_string(kind(r)));
  }
  return entry + "}";
}

}  // namespace

std::vector<std::string> default_scan_folders() {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("VST_PATH"); path != nullptr && *path != '\0') {
    const std::string_view list(path);
    for (std::size_t at = 0; at <= list.size();) {
      const std::size_t end = std::min(list.find(':', at), list.size());
      if (end > at) {
        folders.emplace_back(list.substr(at, end - at));
      }
      at = end + 1;
    }
    return folders;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    folders.push_back((fs::path(home) / ".vst").string());
  }
  folders.emplace_back("/usr/local/lib/vst");
  folders.emplace_back("/usr/lib/vst");
  return folders;
}

int run_scan(const ScanOptions& options) {
  const double timeout = parse_timeout(options.timeout);
  const std::vector<std::string> folders = options.folders.empty() ? default_scan_folders() : options.folders;
  for (const std::string& folder : options.folders) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
      throw Failure("cannot scan " + folder + ": not a folder");
    }
    std::string reason;
    if (!folder_names(folder, reason)) {
      throw Failure("cannot scan " + folder + ": " + reason);
    }
  }
  // A child that hangs is ended on Ctrl-C too: in a group of its own, the
  // terminal's signal does not reach it.
  const InterruptGuard guard;
  std::vector<std::string> entries;
  std::vector<std::string> unreadable;
  std::size_t failed = 0;
  const Found found = libraries_under(folders);
  // Lines in the order of their paths, folders that cannot be read among
  // the libraries.
  auto folder = found.unreadable_folders.begin();
  const auto print_folders_before = [&](const std::string* path) {
    for (; folder != found.unreadable_folders.end() && (path == nullptr || folder->first < *path); ++folder) {
      if (options.json) {
        unreadable.push_back(fmt::format(R"(    {{"path": {}, "result": {}}})", json_string(folder->first),
                                         json_string(folder->second)));
      } else {
        fmt::print(out(), "{}  {}\n", printable(folder->first, folder->first.size()), folder->second);
      }
    }
  };
  for (const auto& [library, cannot_read] : found.libraries) {
    print_folders_before(&library);
    ScanResult result;
    if (cannot_read.empty()) {
      result = scan_one(library, timeout);
    } else {
      result.path = library;
      result.result = cannot_read;
    }
    failed += result.ok ? 0 : 1;
    if (options.json) {
      entries.push_back(json_entry(result));
    } else {
      print_line(result);
      (void)std::fflush(out());
    }
  }
  print_folders_before(nullptr);
  const std::size_t libraries = found.libraries.size();
  if (options.json) {
    std::vector<std::string> quoted;
    quoted.reserve(folders.size());
    for (const std::string& name : folders) {
      quoted.push_back(json_string(name));
    }
    fmt::print(out(), "{{\n  \"folders\": [{}],\n  \"plugins\": [\n{}\n  ],\n  \"unreadable_folders\": [{}{}{}]\n}}\n",
               fmt::join(quoted, ", "), fmt::join(entries, ",\n"), unreadable.empty() ? "" : "\n",
               fmt::join(unreadable, ",\n"), unreadable.empty() ? "" : "\n  ");
  } else {
    const std::size_t folders_unread = found.unreadable_folders.size();
    fmt::print(stderr, "sbhost: scanned {} librar{} in {} folder{}: {} ok, {} not{}\n", libraries,
               libraries == 1 ? "y" : "ies", folders.size(), folders.size() == 1 ? "" : "s", libraries - failed, failed,
               folders_unread == 0
                   ? ""
                   : fmt::format("; {} folder{} unreadable", folders_unread, folders_unread == 1 ? "" : "s"));
  }
  return failed == 0 && found.unreadable_folders.empty() ? STATUS_OK : STATUS_NOT_ALL_PLUGINS;
}

}  // namespace sbhost
