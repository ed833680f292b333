# Cross-build for 64-bit ARM Linux (arm64) with Debian's g++-aarch64-linux-gnu;
# the tests run under qemu-aarch64. The record gets its 64-bit layout.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SB_CROSS_TRIPLET aarch64-linux-gnu)
set(SB_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
