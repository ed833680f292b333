# Precompiled headers for the test executables, built in every build file by
# file (the native one, the sanitizers', -m32, ARM, Windows): GoogleTest, nlohmann/json
# and the standard library's containers and streams are parsed once per
# group instead of once per test file, which saves a test file a third of
# its compile time under the cross compilers. sbhost's own libraries go
# without: their compile time is code generation, and a header forced into
# each file costs the small ones more than it saves the large ones; it can
# also change what an unqualified call finds (a std:: function of the same
# name, through its arguments), which the tests' files are kept free of.
#
# Applied here, after every target is defined, so that the targets' own
# files keep only their includes. Each file still has to compile on its own
# includes: the lint stage parses every file without them, and
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without any.
#
# A precompiled header is only valid for the flags it was made with, and GCC
# refuses it in a file that lacks a macro defined when it was made. So each
# group's header is made by a target of its own that has only the flags the
# group shares, and the group's targets reuse it; -Winvalid-pch (which CMake
# adds) and -Werror turn a mismatch into a build failure.
#
# Unity builds (CMakeLists.txt's default: every preset but `default`) go
# without: they already parse these headers once per batch of files, and the
# precompiled header then costs more processor time than it saves, with g++,
# clang and the ARM cross compiler alike. Only a build file by file
# (-DCMAKE_UNITY_BUILD=OFF, the default preset) uses it.
if(CMAKE_UNITY_BUILD)
  return()
endif()

set(sb_pch_standard
    <algorithm>
    <array>
    <cmath>
    <cstdint>
    <cstring>
    <filesystem>
    <fstream>
    <functional>
    <limits>
    <map>
    <optional>
    <string>
    <string_view>
    <vector>)

# The tests built in every build: GoogleTest and the standard library only,
# as the cross builds have nothing else. The packages' imported targets are
# seen only in the folder that found them.
if(TARGET sb_unit_tests)
  if(NOT TARGET GTest::gtest)
    find_package(GTest REQUIRED)
  endif()
  add_executable(sb_pch_tests cmake/pch/executable.cpp)
  target_link_libraries(sb_pch_tests PRIVATE sb_warnings GTest::gtest)
  target_precompile_headers(sb_pch_tests PRIVATE <gtest/gtest.h> ${sb_pch_standard})
  foreach(target sb_unit_tests sb_host_tests sb_lv2_tests sb_realtime_tests)
    if(TARGET ${target})
      target_precompile_headers(${target} REUSE_FROM sb_pch_tests)
    endif()
  endforeach()
endif()
# sbhost's tests, which also read its JSON.
if(TARGET sb_cli_tests)
  if(NOT TARGET nlohmann_json::nlohmann_json)
    find_package(nlohmann_json 3 REQUIRED)
  endif()
  add_executable(sb_pch_tool_tests cmake/pch/executable.cpp)
  target_link_libraries(sb_pch_tool_tests PRIVATE sb_warnings GTest::gtest nlohmann_json::nlohmann_json)
  target_precompile_headers(sb_pch_tool_tests PRIVATE <gtest/gtest.h> ${sb_pch_standard} <nlohmann/json.hpp>)
  foreach(target sb_cli_tests sb_tool_tests sb_validate_tests sb_interop_tests sb_validate_interop_tests)
    if(TARGET ${target})
      target_precompile_headers(${target} REUSE_FROM sb_pch_tool_tests)
    endif()
  endforeach()
endif()
