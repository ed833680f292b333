#include "tools/common/console.h"

#include <unistd.h>

#include <fmt/core.h>

#include "tools/common/text.h"

namespace sbhost {

namespace {

std::FILE* ours = nullptr;

}  // namespace

void take_standard_output() {
  (void)std::fflush(stdout);
  const int kept = dup(STDOUT_FILENO);
  if (kept < 0) {
    return;  // keep writing to stdout as it is: better than nothing
  }
  std::FILE* stream = fdopen(kept, "w");
  if (stream == nullptr) {
    close(kept);
    return;
  }
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    (void)std::fclose(stream);
    return;
  }
  ours = stream;
}

std::FILE* out() { return ours != nullptr ? ours : stdout; }

void warn(std::string_view message) { fmt::print(stderr, "sbhost: warning: {}\n", one_line(message)); }

void note(std::string_view message) { fmt::print(stderr, "sbhost: note: {}\n", one_line(message)); }

}  // namespace sbhost
