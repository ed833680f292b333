#include "tools/scan.h"

#include <fcntl.h>
#include <poll.h>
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
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "frame/host_record.h"
#include "host/plugin_host.h"
#include "tools/console.h"
#include "tools/failure.h"
#include "tools/info.h"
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

// In the child: loads the library as render and info do and tells the
// parent, one field a line, what it found. Whatever the plug-in prints goes
// nowhere.
[[noreturn]] void scan_in_child(const std::string& path, int report) {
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
    const std::string cannot_load = "cannot load " + path + ":";
    if (reason.rfind(path + " ", 0) == 0) {
      reason.erase(0, path.size() + 1);
    } else if (reason.rfind(cannot_load, 0) == 0) {
      reason = "cannot load:" + reason.substr(cannot_load.size());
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
    close(pipe_fds[0]);
    scan_in_child(path, pipe_fds[1]);
  }
  close(pipe_fds[1]);

  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_seconds));
  std::string report;
  bool timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd ready{pipe_fds[0], POLLIN, 0};
    const int events = poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left, 1000)));
    if (events < 0 && errno != EINTR) {
      break;
    }
    if (events <= 0) {
      continue;
    }
    char buffer[512];
    const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;  // the child is done, one way or another
    }
    report.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  if (timed_out) {
    kill(child, SIGKILL);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }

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
  if (!r.ok) {
    fmt::print(out(), "{}  {}\n", r.path, host::as_utf8(r.result));
    return;
  }
  fmt::print(out(), "{}  ok  {}  {}/{}  {} parameter{}  {}\n", r.path, host::four_char_text(r.unique_id), r.inputs,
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
  }
  std::vector<std::string> entries;
  std::size_t failed = 0;
  const std::vector<std::string> libraries = libraries_under(folders);
  for (const std::string& library : libraries) {
    const ScanResult result = scan_one(library, timeout);
    failed += result.ok ? 0 : 1;
    if (options.json) {
      entries.push_back(json_entry(result));
    } else {
      print_line(result);
      (void)std::fflush(out());
    }
  }
  if (options.json) {
    std::vector<std::string> quoted;
    quoted.reserve(folders.size());
    for (const std::string& folder : folders) {
      quoted.push_back(json_string(folder));
    }
    fmt::print(out(), "{{\n  \"folders\": [{}],\n  \"plugins\": [\n{}\n  ]\n}}\n", fmt::join(quoted, ", "),
               fmt::join(entries, ",\n"));
  } else {
    fmt::print(stderr, "sbhost: scanned {} librar{} in {} folder{}: {} ok, {} not\n", libraries.size(),
               libraries.size() == 1 ? "y" : "ies", folders.size(), folders.size() == 1 ? "" : "s",
               libraries.size() - failed, failed);
  }
  return STATUS_OK;
}

}  // namespace sbhost
