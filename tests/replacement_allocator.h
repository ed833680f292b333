// Replaces the C++ allocation functions of a whole test binary with forms
// that go through malloc and free alike, so that a test sees every
// allocation, the loaded plug-in's included. Included by one file of the
// binary, which defines the answer of the non-throwing forms:
//   void* nothrow_allocation(std::size_t size, bool array) noexcept;
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

void* nothrow_allocation(std::size_t size, bool array) noexcept;

// This is the allocator itself, defined once in the binary that includes it.
// NOLINTBEGIN(cppcoreguidelines-no-malloc,misc-definitions-in-headers)
void* operator new(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept { return nothrow_allocation(size, false); }
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return nothrow_allocation(size, true);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t /*size*/) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t /*size*/) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t& /*tag*/) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t& /*tag*/) noexcept { std::free(p); }
// NOLINTEND(cppcoreguidelines-no-malloc,misc-definitions-in-headers)
