/*
 * Wraps waiting, writing and signal names, and clears away processes left behind by a child.
 * end_stray_processes lists this process's children from /proc, kills and reaps them with
 * wait_for, and repeats. It sees detached descendants only if become_subreaper ran before their
 * parents ended.
 */
#include "tools/common/process_io.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

namespace sbhost {

void wait_for(pid_t child, int& wait_status) {
  // Only an interruption repeats the wait; after another error, such as no such child,
  // `wait_status` keeps the caller's value.
  while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return;
    }
    // A pipe or terminal may take only part of the text, so the next write starts after it.
    done += static_cast<std::size_t>(wrote);
  }
}

void become_subreaper() { (void)prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

namespace {

// The children of every thread of this process, from /proc.
std::vector<pid_t> own_children() {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream list(task.path() / "children");
    long pid = 0;
    while (list >> pid) {
      children.push_back(static_cast<pid_t>(pid));
    }
  }
  return children;
}

}  // namespace

std::int64_t end_stray_processes(pid_t group, const std::vector<pid_t>& known) {
  std::int64_t ended = 0;
  // Each round reaps those that were reparented as the last round's ended.
  for (int round = 0; round < 16; ++round) {
    std::vector<pid_t> strays;
    for (const pid_t pid : own_children()) {
      if (std::find(known.begin(), known.end(), pid) == known.end()) {
        strays.push_back(pid);
      }
    }
    if (strays.empty()) {
      break;
    }
    for (const pid_t pid : strays) {
      // Asked before the kill and the wait: once reaped, the process has no group to compare.
      const bool escaped = getpgid(pid) != group;
      // Reaches the group that `pid` leads, if it leads one; the second kill covers a process that
      // is not a leader.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      int status = 0;
      wait_for(pid, status);
      ended += escaped ? 1 : 0;
    }
  }
  return ended;
}

std::string signal_text(int number) {
  const char* name = strsignal(number);
  return fmt::format("signal {}{}{}", number, name != nullptr ? ": " : "", name != nullptr ? name : "");
}

}  // namespace sbhost
