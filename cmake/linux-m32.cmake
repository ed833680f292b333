# Native 32-bit (i386) Linux build with Debian's g++-multilib: same machine,
# 32-bit code, so the record gets its 144-byte layout. Arithmetic uses SSE2,
# as on 64-bit: the x87 unit's 80-bit intermediates would round double
# results differently and change the samples.
# The kernel's headers (asm/) serve 32-bit code too, but the link that lets
# -m32 find them, /usr/include/asm, comes with the unversioned gcc-multilib,
# which conflicts with the ARM cross compilers: -idirafter looks for them last
# in the machine's own multiarch folder, for headers found nowhere else.
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse -idirafter /usr/include/x86_64-linux-gnu")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse -idirafter /usr/include/x86_64-linux-gnu")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
