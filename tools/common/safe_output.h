// The one way sbhost writes a file: audio outputs, reports, anything a
// subcommand saves. The target appears whole, or stays as it was:
//  - only a regular file (or a new name) is written; a FIFO, a device, a
//    folder or a loop of links is refused before anything is created, so
//    nothing blocks and nothing is destroyed;
//  - a target that is one of the files the work reads (the plug-in, an
//    input), by device and inode under any name, is refused;
//  - the data goes to a temporary beside the target (an unnamed file where
//    the file system has them, else a short hidden name, ".sb-" and eight
//    letters, which fits beside any name the file system allows) and is
//    renamed over the target by commit(), in one step;
//  - the temporary is removed when the object dies uncommitted (an error,
//    an interruption) and, through remove_temporaries(), when sbhost ends
//    at once (a second Ctrl-C, a plug-in's exit). A SIGKILL or a plug-in's
//    _exit leaves a hidden name behind where there are no unnamed files.
// The target's folder is opened once, at the start: a plug-in that changes
// the working folder afterwards does not move the output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace sbhost {

// What a name leads to, links followed: device and inode.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
  friend bool operator<(const FileId& a, const FileId& b) {
    return std::tie(a.device, a.inode) < std::tie(b.device, b.inode);
  }
};

// None when `path` does not exist (or cannot be looked at).
std::optional<FileId> file_id(const std::filesystem::path& path);

// A file the output must not be, and how the refusal names it ("the
// plug-in", "the input in.wav").
struct KeptFile {
  std::filesystem::path path;
  std::string role;
};

// Where a write to `target` goes: links followed to the name they end at,
// which must be a regular file or not exist yet. Throws Failure naming
// `target` for anything else.
std::filesystem::path output_destination(const std::filesystem::path& target);

class SafeOutput {
 public:
  // Throws Failure, creating nothing, when `target` cannot be written: not
  // a regular file, one of `kept`, read-only, or in a folder that cannot
  // be written. Messages name the target as given.
  explicit SafeOutput(const std::filesystem::path& target, const std::vector<KeptFile>& kept = {});
  ~SafeOutput();
  SafeOutput(const SafeOutput&) = delete;
  SafeOutput& operator=(const SafeOutput&) = delete;
  SafeOutput(SafeOutput&&) = delete;
  SafeOutput& operator=(SafeOutput&&) = delete;

  // The temporary, open for reading and writing, at its start.
  [[nodiscard]] int fd() const { return fd_; }
  // Writes all of `text`; Failure when the file system refuses.
  void write(std::string_view text);
  // Synced, given the replaced file's permissions (and owner where the
  // process may), and renamed over the target. Failure when it cannot be.
  void commit();

 private:
  void discard() noexcept;
  [[noreturn]] void fail(const std::string& reason) const;

  std::filesystem::path shown_;  // the name given, for messages
  std::string name_;             // the target's file name in its folder
  int folder_ = -1;              // the target's folder
  int fd_ = -1;
  int slot_ = -1;  // in the list of temporaries, while one has a name
  unsigned mode_ = 0;
  std::optional<std::pair<unsigned, unsigned>> owner_;  // of the file replaced: user, group
  bool committed_ = false;
};

// The whole of `text` as the file `target`, through a SafeOutput.
void write_file_safely(const std::filesystem::path& target, std::string_view text,
                       const std::vector<KeptFile>& kept = {});

// Removes every temporary that has a name now. Safe in a signal handler
// and in an exit handler, for the ways out that unwind nothing.
void remove_temporaries() noexcept;

}  // namespace sbhost
