/*
 * Puts the file type bits of a stat mode into words, and uses those words to refuse a path that
 * leads to anything but a regular file.
 */
#include "tools/common/file_kind.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "tools/common/failure.h"

namespace sbhost {

std::string kind_of_file(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return "a regular file";
    case S_IFDIR:
      return "a directory";
    case S_IFIFO:
      return "a FIFO";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    case S_IFSOCK:
      return "a socket";
    case S_IFLNK:
      return "a symbolic link";
    default:
      return "not a file";
  }
}

bool require_regular_file(const std::filesystem::path& path, const std::string& what) {
  struct stat info {};
  // stat follows links, so a link to a regular file passes, and a dangling link gives ENOENT and
  // counts as missing.
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      return false;
    }
    throw Failure(what + " " + path.string() + ": " + std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) {
    throw Failure(what + " " + path.string() + " is " + kind_of_file(info.st_mode) + ", not a regular file");
  }
  return true;
}

}  // namespace sbhost
