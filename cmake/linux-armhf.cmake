# Cross-build for 32-bit ARM Linux (armhf: ARMv7, hardware floating point)
# with Debian's g++-arm-linux-gnueabihf; the tests run under qemu-arm. The
# record gets its 144-byte layout. The compiler's default VFP unit computes
# every double operation to IEEE 754; nothing here may move floating point
# onto NEON, which flushes subnormals to zero.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(SB_CROSS_TRIPLET arm-linux-gnueabihf)
set(SB_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
