# Cross-build for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686).
# Running the result needs 32-bit Wine, which is optional, so no emulator is
# set: this build proves that the 32-bit record layout compiles.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(SB_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# SSE2 arithmetic, as on 64-bit: the x87 unit's 80-bit intermediates would
# round double results differently and change the samples. 32-bit Windows
# hosts promise only a 4-byte aligned stack, so functions realign their own.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
