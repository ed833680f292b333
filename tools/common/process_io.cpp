#include "tools/common/process_io.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace sbhost {

void wait_for(pid_t child, int& wait_status) {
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
    done += static_cast<std::size_t>(wrote);
  }
}

std::string signal_text(int number) {
  const char* name = strsignal(number);
  return fmt::format("signal {}{}{}", number, name != nullptr ? ": " : "", name != nullptr ? name : "");
}

}  // namespace sbhost
