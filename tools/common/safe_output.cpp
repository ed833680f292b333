#include "tools/common/safe_output.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "tools/common/failure.h"
#include "tools/common/file_kind.h"

namespace sbhost {

namespace {

// ".sb-" and eight letters: short enough beside any name a file system
// allows, since the temporary lives in the target's folder.
constexpr std::size_t NAME_BYTES = 13;

// The temporaries that have a name, for the ways out that unwind nothing:
// plain data, read in a signal handler.
struct Slot {
  std::atomic<int> folder{-1};  // -1: free; -2: being filled
  std::array<char, NAME_BYTES> name{};
};
constexpr std::size_t SLOTS = 64;
std::array<Slot, SLOTS> slots;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

int take_slot(int folder, const std::string& name) {
  for (std::size_t i = 0; i < SLOTS; ++i) {
    int free = -1;
    if (slots[i].folder.compare_exchange_strong(free, -2)) {
      std::memcpy(slots[i].name.data(), name.c_str(), name.size() + 1);
      slots[i].folder.store(folder);
      return static_cast<int>(i);
    }
  }
  return -1;  // more at once than any command writes: only the handlers miss it
}

void free_slot(int& slot) {
  if (slot >= 0) {
    slots[static_cast<std::size_t>(slot)].folder.store(-1);
    slot = -1;
  }
}

std::string errno_text() { return std::strerror(errno); }

// The permissions a newly created file gets.
unsigned new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666U & ~static_cast<unsigned>(mask);
}

// File systems without unnamed files (NFS, CIFS, FAT, many FUSE ones) take
// the hidden-name way; tests set SBHOST_TEST_NO_UNNAMED_FILES to take it on
// the file systems they run on, which all have them.
bool unnamed_files() {
  static const bool allowed = std::getenv("SBHOST_TEST_NO_UNNAMED_FILES") == nullptr;
  return allowed;
}

std::string temporary_name() {
  static constexpr std::string_view LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::array<unsigned char, NAME_BYTES - 5> random{};
  if (getrandom(random.data(), random.size(), GRND_NONBLOCK) != static_cast<ssize_t>(random.size())) {
    static unsigned counter = 0;
    const unsigned seed = static_cast<unsigned>(getpid()) * 2654435761U + ++counter;
    for (std::size_t i = 0; i < random.size(); ++i) {
      random[i] = static_cast<unsigned char>(seed >> ((i % 4) * 8U)) + static_cast<unsigned char>(i * 37U);
    }
  }
  std::string name = ".sb-";
  for (const unsigned char byte : random) {
    name += LETTERS[byte % LETTERS.size()];
  }
  return name;
}

}  // namespace

std::optional<FileId> file_id(const std::filesystem::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::filesystem::path output_destination(const std::filesystem::path& target) {
  // As many links as the kernel follows in one path.
  constexpr int MAX_LINKS = 40;
  std::filesystem::path path = target;
  for (int links = 0;; ++links) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) {
        return path;  // a new file; whether its folder takes one shows when it is made
      }
      throw Failure("cannot write " + target.string() + ": " + errno_text());
    }
    if (S_ISREG(info.st_mode)) {
      return path;
    }
    if (!S_ISLNK(info.st_mode)) {
      throw Failure("cannot write " + target.string() + ": it is " + kind_of_file(info.st_mode) +
                    ", not a regular file; nothing written");
    }
    if (links == MAX_LINKS) {
      throw Failure("cannot write " + target.string() + ": too many levels of symbolic links");
    }
    std::error_code error;
    const std::filesystem::path next = std::filesystem::read_symlink(path, error);
    if (error) {
      throw Failure("cannot write " + target.string() + ": " + error.message());
    }
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
}

SafeOutput::SafeOutput(const std::filesystem::path& target, const std::vector<KeptFile>& kept)
    : shown_(target), mode_(new_file_mode()) {
  const std::filesystem::path destination = output_destination(target);
  if (const std::optional<FileId> id = file_id(destination)) {
    for (const KeptFile& file : kept) {
      if (file_id(file.path) == id) {
        throw Failure(fmt::format("cannot write {}: it is {}; nothing written", target.string(), file.role));
      }
    }
  }
  struct stat existing {};
  if (stat(destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    // A set-user bit on a file that root replaced would run as root.
    mode_ = static_cast<unsigned>(existing.st_mode) & 0777U;
    owner_ = std::pair<unsigned, unsigned>(existing.st_uid, existing.st_gid);
    // The owner took away the right to write it: keep it, whoever we are.
    if ((mode_ & 0222U) == 0) {
      throw Failure("cannot write " + shown_.string() + ": it is read-only; nothing written");
    }
    // Nor a file we may not write, though its folder would let the rename
    // replace it: as cp and a shell's > would, not as mv.
    if (faccessat(AT_FDCWD, destination.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
      throw Failure("cannot write " + shown_.string() + ": Permission denied; nothing written");
    }
  }
  const std::filesystem::path folder = destination.has_parent_path() ? destination.parent_path() : ".";
  struct stat folder_info {};
  if (owner_ && stat(folder.c_str(), &folder_info) == 0 && (folder_info.st_mode & S_ISVTX) != 0U && geteuid() != 0 &&
      owner_->first != geteuid() && folder_info.st_uid != geteuid()) {
    // The rename at the end would fail, after the whole work.
    throw Failure("cannot write " + shown_.string() + ": it is another user's, in a folder where only a file's owner " +
                  "may replace it (the sticky bit); nothing written");
  }
  name_ = destination.filename().string();
  folder_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) {
    throw Failure("cannot write " + shown_.string() + ": cannot write in the folder " + folder.string() + ": " +
                  errno_text());
  }
  const auto mode = static_cast<mode_t>(mode_);
  fd_ = unnamed_files() ? openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode) : -1;
  if (!unnamed_files() || (fd_ < 0 && errno != ENOENT && errno != ENOTDIR && errno != EACCES && errno != EROFS &&
                           errno != EDQUOT && errno != ENOSPC)) {
    // The file system has no unnamed files: a hidden name instead, known to
    // the exit and signal handlers before it exists.
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
      const std::string name = temporary_name();
      slot_ = take_slot(folder_, name);
      fd_ = openat(folder_, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode);
      if (fd_ < 0) {
        const int error = errno;
        free_slot(slot_);
        errno = error;
        if (error != EEXIST) {
          break;
        }
      }
    }
  }
  if (fd_ < 0) {
    const std::string reason = errno_text();
    close(folder_);
    throw Failure("cannot write " + shown_.string() + ": cannot write in the folder " + folder.string() + ": " +
                  reason);
  }
}

SafeOutput::~SafeOutput() {
  if (!committed_) {
    discard();
  }
}

void SafeOutput::fail(const std::string& reason) const {
  throw Failure("cannot write " + shown_.string() + ": " + reason);
}

void SafeOutput::write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd_, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      fail(wrote < 0 ? errno_text() : "the file system took no more");
    }
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

void SafeOutput::commit() {
  if (owner_) {
    // As the file it replaces, where we may: root may give it to anyone, a
    // user only to a group of theirs. Otherwise it is ours, as a new one is.
    if (fchown(fd_, owner_->first, owner_->second) != 0) {
      (void)fchown(fd_, static_cast<uid_t>(-1), owner_->second);
    }
  }
  // Unnamed and temporary files start owner-only or with the umask's bits.
  // After the owner: a change of owner clears some bits.
  if (fchmod(fd_, static_cast<mode_t>(mode_)) != 0 || fsync(fd_) != 0) {
    fail(errno_text());
  }
  if (slot_ < 0) {
    // An unnamed file gets a hidden name first: linkat cannot replace an
    // existing target, rename can, in one step.
    const std::string self = fmt::format("/proc/self/fd/{}", fd_);
    for (int attempt = 0; slot_ < 0; ++attempt) {
      const std::string name = temporary_name();
      slot_ = take_slot(folder_, name);
      if (linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        const int error = errno;
        free_slot(slot_);
        if (error != EEXIST || attempt > 100) {
          errno = error;
          fail(errno_text());
        }
      }
    }
  }
  const auto slot = static_cast<std::size_t>(slot_);
  if (renameat(folder_, slots[slot].name.data(), folder_, name_.c_str()) != 0) {
    fail(errno_text());
  }
  free_slot(slot_);
  committed_ = true;
  const int fd = std::exchange(fd_, -1);
  close(std::exchange(folder_, -1));
  if (close(fd) != 0) {
    fail(errno_text());
  }
}

void SafeOutput::discard() noexcept {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (slot_ >= 0) {
    (void)unlinkat(folder_, slots[static_cast<std::size_t>(slot_)].name.data(), 0);
    free_slot(slot_);
  }
  if (folder_ >= 0) {
    close(folder_);
    folder_ = -1;
  }
}

void write_file_safely(const std::filesystem::path& target, std::string_view text, const std::vector<KeptFile>& kept) {
  SafeOutput output(target, kept);
  output.write(text);
  output.commit();
}

void remove_temporaries() noexcept {
  for (Slot& slot : slots) {
    const int folder = slot.folder.exchange(-1);
    if (folder >= 0) {
      (void)unlinkat(folder, slot.name.data(), 0);
    } else if (folder == -2) {
      slot.folder.store(-2);
    }
  }
}

}  // namespace sbhost
