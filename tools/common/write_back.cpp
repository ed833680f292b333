#include "tools/common/write_back.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <system_error>

namespace sbhost {

namespace {

// How much is written between two starts of the write-back: large enough
// for the disk to write in big requests, small enough to keep it busy.
constexpr std::uint64_t WRITE_BACK_BYTES = std::uint64_t{4} << 20;

}  // namespace

void WriteBack::wrote(std::uint64_t bytes) noexcept {
#if defined(SYNC_FILE_RANGE_WRITE)
  if (bytes - bytes_started_ < WRITE_BACK_BYTES) {
    return;
  }
  bytes_started_ = bytes;
  // From where the last one started to what has been written so far (a
  // compressed file's bytes are not its samples').
  const off_t end = lseek(fd_, 0, SEEK_CUR);
  if (end <= offset_started_) {
    return;
  }
  (void)sync_file_range(fd_, offset_started_, end - offset_started_, SYNC_FILE_RANGE_WRITE);
  offset_started_ = end;
  if (!syncer_.joinable() && !no_thread_) {
    start_thread();
  }
  if (syncer_.joinable()) {
    const std::lock_guard lock(mutex_);
    due_ = true;
    wake_.notify_one();
  }
#else
  (void)bytes;
#endif
}

void WriteBack::start_thread() noexcept {
  // The thread takes no signal: an interrupt is the render's to notice.
  sigset_t all{};
  sigset_t before{};
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    syncer_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    no_thread_ = true;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void WriteBack::run() noexcept {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return due_ || stopping_; });
    if (stopping_) {
      return;
    }
    due_ = false;
    lock.unlock();
    (void)fdatasync(fd_);
    lock.lock();
  }
}

void WriteBack::stop() noexcept {
  if (!syncer_.joinable()) {
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_one();
  }
  syncer_.join();
}

}  // namespace sbhost
