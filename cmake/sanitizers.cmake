# Sanitized builds (clang only), chosen with SB_SANITIZE:
#   "address,undefined": AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer. The plug-in module is
#     loaded into the test executables with dlopen, so module and executables must share one sanitizer runtime: all of
#     them link the runtime as a shared library, found through a build rpath.
#   "thread": ThreadSanitizer. Its shared runtime does not start on this toolchain, so only executables that link the
#     effect directly (the unit tests) are usable; the plug-in module does not link in this mode.
# SB_BUILD_FUZZ adds coverage instrumentation for libFuzzer to everything, on top of "address,undefined".
set(SB_SANITIZE "" CACHE STRING "Sanitizers for the whole build: empty, address,undefined or thread (clang)")
set_property(CACHE SB_SANITIZE PROPERTY STRINGS "" "address,undefined" "thread")

if(SB_BUILD_FUZZ AND NOT SB_SANITIZE STREQUAL "address,undefined")
  message(FATAL_ERROR "SB_BUILD_FUZZ needs SB_SANITIZE=address,undefined (use the fuzz preset)")
endif()

if(SB_SANITIZE STREQUAL "")
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "SB_SANITIZE needs clang (CMAKE_CXX_COMPILER=clang++)")
endif()
# The instrumentation can keep a loop from being vectorised where the code
# asks for it; that is no fault of the code.
add_compile_options(-Wno-pass-failed)

if(SB_SANITIZE STREQUAL "address,undefined")
  # Any report stops the program, so a test cannot pass over one.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -shared-libsan)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir OUTPUT_VARIABLE SB_SANITIZER_RUNTIME_DIR
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND CMAKE_BUILD_RPATH ${SB_SANITIZER_RUNTIME_DIR})
  if(SB_BUILD_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
elseif(SB_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
else()
  message(FATAL_ERROR "SB_SANITIZE must be empty, address,undefined or thread, not '${SB_SANITIZE}'")
endif()
