#include "tools/scan/scan.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "frame/host_record.h"
#include "host/plugin_host.h"
#include "tools/console.h"
#include "tools/failure.h"
#include "tools/json.h"
#include "tools/number.h"
#include "tools/plugin_path.h"
#include "tools/scan/verdict.h"
#include "tools/text.h"

namespace sbhost {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double MAX_TIMEOUT_SECONDS = 3600.0;

double parse_timeout(const std::string& text) {
  const std::optional<double> seconds = parse_number<double>(text, 0.0, MAX_TIMEOUT_SECONDS);
  if (!seconds || *seconds <= 0.0) {
    throw Failure("--timeout \"" + text + "\" is not a number of seconds above 0 and up to 3600");
  }
  return *seconds;
}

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
// stage it reaches. Whatever the plug-in prints goes nowhere.
[[noreturn]] void scan_in_child(const std::string& path, int report) {
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
  }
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
  close(report);
  // No exit handlers: the plug-in's may run, or crash, after its library
  // was unloaded.
  _exit(0);
}

// Everything the child writes until it closes the pipe or the time is up.
ChildEnd collect(pid_t child, int from_child, double timeout_seconds, std::string& report) {
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_seconds));
  ChildEnd end;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      end.timed_out = true;
      break;
    }
    pollfd ready{from_child, POLLIN, 0};
    const int events = poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left, 1000)));
    if (events < 0 && errno != EINTR) {
      break;
    }
    if (events <= 0) {
      continue;
    }
    char buffer[512];
    const ssize_t got = read(from_child, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;  // the child is done, one way or another
    }
    report.append(buffer, static_cast<std::size_t>(got));
  }
  close(from_child);
  if (end.timed_out) {
    kill(child, SIGKILL);
  }
  while (waitpid(child, &end.wait_status, 0) < 0 && errno == EINTR) {
  }
  return end;
}

ScanVerdict scan_one(const std::string& path, double timeout_seconds) {
  int pipe_fds[2] = {-1, -1};
  if (pipe(pipe_fds) != 0) {
    return {false, std::string("cannot start a child: ") + std::strerror(errno), std::nullopt};
  }
  (void)std::fflush(out());
  (void)std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return {false, std::string("cannot start a child: ") + std::strerror(errno), std::nullopt};
  }
  if (child == 0) {
    close(pipe_fds[0]);
    scan_in_child(path, pipe_fds[1]);
  }
  close(pipe_fds[1]);
  std::string report;
  const ChildEnd end = collect(child, pipe_fds[0], timeout_seconds, report);
  return scan_verdict(end, read_report(report), timeout_seconds);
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
  const double timeout = parse_timeout(options.timeout);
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
