/*
 * Counts heap calls by replacing the C allocation functions with versions that note the call and
 * forward it to glibc's own entry points. A call counts when two conditions hold: the process-wide
 * switch is on, and the calling thread has an AllocationWindow open. The counts are thread-local,
 * so other threads never disturb them. Without SB_COUNT_ALLOCATIONS the replacements are left out,
 * windows still work but read zero, and allocation_counting_available returns false.
 */
#include "tools/validate/allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace sbhost::validate {

namespace {

// Atomic because every thread's allocations read it. Relaxed order is enough, as the flag
// publishes no other data.
std::atomic<bool> counting_enabled{false};
thread_local bool window_open = false;
thread_local std::int64_t allocation_count = 0;
thread_local std::int64_t free_count = 0;

// Runs inside malloc, so it must not allocate, or it would call itself without end.
[[maybe_unused]] void count_allocation() {
  if (counting_enabled.load(std::memory_order_relaxed) && window_open) {
    ++allocation_count;
  }
}

// Freeing a null pointer releases nothing and isn't counted.
[[maybe_unused]] void count_free(const void* p) {
  if (p != nullptr && counting_enabled.load(std::memory_order_relaxed) && window_open) {
    ++free_count;
  }
}

}  // namespace

#if defined(SB_COUNT_ALLOCATIONS)
bool allocation_counting_available() { return true; }
#else
bool allocation_counting_available() { return false; }
#endif

void enable_allocation_counting() { counting_enabled.store(true, std::memory_order_relaxed); }

// Windows on one thread must not overlap: a second one would zero the counts of the first, and its
// end would close both.
AllocationWindow::AllocationWindow() {
  allocation_count = 0;
  free_count = 0;
  window_open = true;
}

// The counts stay readable on this thread until its next window opens.
AllocationWindow::~AllocationWindow() { window_open = false; }

std::int64_t AllocationWindow::allocations() { return allocation_count; }
std::int64_t AllocationWindow::frees() { return free_count; }

}  // namespace sbhost::validate

#if defined(SB_COUNT_ALLOCATIONS)
// The C library's own allocator, which the replacements forward to.
// NOLINTBEGIN(bugprone-reserved-identifier,cppcoreguidelines-no-malloc,readability-inconsistent-declaration-parameter-name)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
void __libc_free(void* p);

// Exported from the executable, so that the loaded libraries' calls land
// here too.
#define SB_EXPORT __attribute__((visibility("default")))

// Counted before forwarding, so a request that fails counts too.
SB_EXPORT void* malloc(std::size_t size) {
  sbhost::validate::count_allocation();
  return __libc_malloc(size);
}
SB_EXPORT void* calloc(std::size_t count, std::size_t size) {
  sbhost::validate::count_allocation();
  return __libc_calloc(count, size);
}
// Counts as one allocation and no free, even when the block moves.
SB_EXPORT void* realloc(void* p, std::size_t size) {
  sbhost::validate::count_allocation();
  return __libc_realloc(p, size);
}
SB_EXPORT void* memalign(std::size_t alignment, std::size_t size) {
  sbhost::validate::count_allocation();
  return __libc_memalign(alignment, size);
}
SB_EXPORT void* aligned_alloc(std::size_t alignment, std::size_t size) {
  sbhost::validate::count_allocation();
  return __libc_memalign(alignment, size);
}
SB_EXPORT void* valloc(std::size_t size) {
  sbhost::validate::count_allocation();
  return __libc_valloc(size);
}
SB_EXPORT void* pvalloc(std::size_t size) {
  sbhost::validate::count_allocation();
  return __libc_pvalloc(size);
}
SB_EXPORT int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  sbhost::validate::count_allocation();
  // The alignment must be a power of two no smaller than a pointer. With 8-byte pointers 16 passes
  // (16 & 15 is 0), while 24 fails (24 & 23 is 16). Errors are returned as codes, and *result is
  // then left untouched.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) {
    return EINVAL;
  }
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) {
    return ENOMEM;
  }
  *result = p;
  return 0;
}
SB_EXPORT void free(void* p) {
  sbhost::validate::count_free(p);
  __libc_free(p);
}
}
// NOLINTEND(bugprone-reserved-identifier,cppcoreguidelines-no-malloc,readability-inconsistent-declaration-parameter-name)
#endif
