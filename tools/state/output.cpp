#include "tools/state/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "tools/common/audio_file.h"
#include "tools/common/failure.h"

namespace sbhost {

void write_document(const std::string& target, const std::string& text) {
  const std::filesystem::path destination = output_destination(target);
  const auto fail = [&target](const std::string& reason) {
    return Failure(fmt::format("cannot write {}: {}; nothing written", target, reason));
  };
  const mode_t mask = umask(0);
  umask(mask);
  mode_t mode = 0666U & ~mask;
  struct stat existing {};
  if (stat(destination.c_str(), &existing) == 0) {
    mode = existing.st_mode & 0777U;
    if ((mode & 0222U) == 0) {
      throw fail("it is read-only");
    }
  }
  const std::filesystem::path folder = destination.has_parent_path() ? destination.parent_path() : ".";
  std::string temporary = (folder / fmt::format(".{}.XXXXXX", destination.filename().string())).string();
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    throw fail(std::strerror(errno));
  }
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t wrote = write(fd, text.data() + written, text.size() - written);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote < 0) {
      break;
    }
    written += static_cast<std::size_t>(wrote);
  }
  const bool ok = written == text.size() && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  const std::string reason = std::strerror(errno);
  if (close(fd) != 0 || !ok || std::rename(temporary.c_str(), destination.c_str()) != 0) {
    const std::string why = ok ? std::strerror(errno) : reason;
    (void)std::remove(temporary.c_str());
    throw fail(why);
  }
}

}  // namespace sbhost
