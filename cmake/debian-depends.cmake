# Read by cpack for each generator: for a Debian package, sets its Depends
# from the shared libraries that its binaries link, as dpkg-shlibdeps finds
# them on this machine. For another architecture than the machine's, those
# libraries belong to the multilib packages (lib32stdc++6, libc6-i386) or to
# the cross packages (libstdc++6-arm64-cross, libc6:arm64); the target's own
# packages hold them under their plain names.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(arch ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
if(arch STREQUAL "")
  message(FATAL_ERROR "this build's architecture has no Debian name: add it to cmake/packaging.cmake")
endif()

file(STRINGS ${CPACK_SB_BINARIES_LIST} binaries)
set(arguments "")
foreach(dir IN LISTS CPACK_SB_LIBRARY_DIRS)
  list(APPEND arguments -l${dir})
endforeach()
foreach(binary IN LISTS binaries)
  list(APPEND arguments -e ${binary})
endforeach()
# dpkg-shlibdeps reads a debian/control in its working folder.
set(work ${CPACK_SB_WORK_DIR}/shlibdeps)
file(MAKE_DIRECTORY ${work}/debian)
file(TOUCH ${work}/debian/control)
execute_process(COMMAND dpkg-shlibdeps -O ${arguments} WORKING_DIRECTORY ${work} RESULT_VARIABLE status
                OUTPUT_VARIABLE output ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT output MATCHES "^shlibs:Depends=")
  message(FATAL_ERROR "dpkg-shlibdeps failed (${status}): ${errors}")
endif()
string(REGEX REPLACE "^shlibs:Depends=" "" depends "${output}")

string(REGEX REPLACE ":${arch}([ ,]|$)" "\\1" depends "${depends}")
string(REGEX REPLACE "-${arch}-cross([ ,]|$)" "\\1" depends "${depends}")
if(arch STREQUAL "i386")
  string(REGEX REPLACE "(^|, )lib32" "\\1lib" depends "${depends}")
  string(REGEX REPLACE "(^|, )libc6-i386" "\\1libc6" depends "${depends}")
endif()
message(STATUS "Depends: ${depends}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
