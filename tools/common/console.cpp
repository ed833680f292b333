#include "tools/common/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "tools/common/text.h"

namespace sbhost {

namespace {

std::FILE* ours = nullptr;
int out_fd = STDOUT_FILENO;
// The first error of a write to standard output; 0 while all went well.
int out_error = 0;

bool is_open(int fd) { return fcntl(fd, F_GETFD) >= 0 || errno != EBADF; }

// Our standard output's writes, keeping the reason of a failure, which a
// FILE forgets.
ssize_t write_out(void* /*cookie*/, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = write(out_fd, data + done, size - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      if (out_error == 0) {
        out_error = wrote < 0 ? errno : EIO;
      }
      return -1;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return static_cast<ssize_t>(size);
}

}  // namespace

void open_standard_streams() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (!is_open(fd)) {
      // The lowest free number: this one.
      const int null = open("/dev/null", fd == STDOUT_FILENO ? O_RDONLY : O_RDWR);
      if (null >= 0 && null != fd) {
        (void)dup2(null, fd);
        close(null);
      }
    }
  }
}

void take_standard_output() {
  (void)std::fflush(stdout);
  const int kept = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (kept < 0) {
    return;  // keep writing to stdout as it is: better than nothing
  }
  cookie_io_functions_t functions{};
  functions.write = write_out;
  std::FILE* stream = fopencookie(nullptr, "w", functions);
  if (stream == nullptr) {
    close(kept);
    return;
  }
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    (void)std::fclose(stream);
    close(kept);
    return;
  }
  out_fd = kept;
  ours = stream;
}

std::FILE* out() { return ours != nullptr ? ours : stdout; }

void put_out(std::string_view text) noexcept {
  std::FILE* stream = out();
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() && out_error == 0 && stream == stdout) {
    out_error = errno != 0 ? errno : EIO;
  }
}

void put_err(std::string_view text) noexcept { (void)std::fwrite(text.data(), 1, text.size(), stderr); }

int finish_output(int status) noexcept {
  const int saved = errno;
  errno = 0;
  bool failed = std::fflush(out()) != 0 || std::ferror(out()) != 0;
  if (ours == nullptr) {
    // Help and version, written before the tool took standard output.
    std::cout.flush();
    failed = failed || !std::cout;
  }
  if (failed && out_error == 0) {
    out_error = errno != 0 ? errno : EIO;
  }
  errno = saved;
  if (out_error == 0) {
    return status;
  }
  (void)std::fputs("sbhost: error: cannot write standard output: ", stderr);
  (void)std::fputs(std::strerror(out_error), stderr);
  (void)std::fputs("\n", stderr);
  (void)std::fflush(stderr);
  return 2;
}

void warn(std::string_view message) { put_err("sbhost: warning: " + one_line(message) + "\n"); }

void note(std::string_view message) { put_err("sbhost: note: " + one_line(message) + "\n"); }

}  // namespace sbhost
