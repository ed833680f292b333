// Keeps a file that is being written on its way to the disk while it grows,
// so that the fsync that makes it durable at the end finds little left to
// do. Every few MiB it asks the system to start writing the new part
// (sync_file_range), and a thread of its own has the disk make what was
// written so far durable (fdatasync), one request after the other: a disk
// that holds writes in a cache of its own (a virtual machine's, or a
// drive's) otherwise writes all of them out only when the final fsync asks
// it to. Where the system has no sync_file_range it does nothing, and the
// final fsync does all the work.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace sbhost {

class WriteBack {
 public:
  // `fd` stays open until stop() has returned.
  explicit WriteBack(int fd) : fd_(fd) {}
  ~WriteBack() { stop(); }
  WriteBack(const WriteBack&) = delete;
  WriteBack& operator=(const WriteBack&) = delete;
  WriteBack(WriteBack&&) = delete;
  WriteBack& operator=(WriteBack&&) = delete;

  // After each write, with the bytes written so far. Never fails: what goes
  // wrong on the way to the disk, the final fsync reports.
  void wrote(std::uint64_t bytes) noexcept;
  // Waits for the request the thread has made, if any, and ends it.
  void stop() noexcept;

 private:
  void start_thread() noexcept;
  void run() noexcept;

  int fd_;
  std::uint64_t bytes_started_ = 0;  // the bytes written when write-back was last started
  std::int64_t offset_started_ = 0;  // the file's size then
  std::thread syncer_;
  bool no_thread_ = false;  // it could not be started: the final fsync does the rest
  std::mutex mutex_;
  std::condition_variable wake_;
  bool due_ = false;  // more was written since the thread's last request
  bool stopping_ = false;
};

}  // namespace sbhost
