// Counting of the allocations a plug-in makes on the host's thread. The
// sbhost executable replaces the C allocation functions for the whole
// process (the plug-ins it loads included); the replacements only forward
// to the C library until a validation child switches counting on, and then
// count what the calling thread allocates and frees while a window is open.
#pragma once

#include <cstdint>

namespace sbhost::validate {

// False in builds whose allocator belongs to a sanitizer.
bool allocation_counting_available();

// Switches the replacements from forwarding to counting, for good: only a
// validation child, which exits soon, calls it.
void enable_allocation_counting();

// Counts the calling thread's allocations and frees while it lives.
class AllocationWindow {
 public:
  AllocationWindow();
  ~AllocationWindow();
  AllocationWindow(const AllocationWindow&) = delete;
  AllocationWindow& operator=(const AllocationWindow&) = delete;
  AllocationWindow(AllocationWindow&&) = delete;
  AllocationWindow& operator=(AllocationWindow&&) = delete;

  // Allocations (malloc, calloc, realloc, the aligned forms, and so every
  // operator new) and frees so far.
  [[nodiscard]] static std::int64_t allocations();
  [[nodiscard]] static std::int64_t frees();
};

}  // namespace sbhost::validate
