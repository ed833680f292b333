# Read by cpack for each generator: for a Debian package, sets its Depends
# from the shared libraries that its binaries link.
# - For this machine's architecture: as dpkg-shlibdeps finds them, from the
#   installed libraries' symbols files.
# - For another one (i386 from -m32, arm64 and armhf from the cross
#   compilers): from the version nodes that the binaries need, as the
#   architecture's readelf reads them. dpkg-shlibdeps cannot do this for the
#   cross libraries, whose packages carry no symbols files for the C and C++
#   libraries: it would ask for the cross toolchain's own libc6 (2.36) while
#   the plug-in needs glibc 2.17 (arm64) or 2.4 (armhf), and so refuse older
#   Raspberry Pi OS releases that would run it.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
if(NOT CPACK_SB_MISSING STREQUAL "")
  message(FATAL_ERROR "the package would lack ${CPACK_SB_MISSING}")
endif()

set(arch ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
if(arch STREQUAL "")
  message(FATAL_ERROR "this build's architecture has no Debian name: add it to cmake/packaging.cmake")
endif()
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE machine OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
file(STRINGS ${CPACK_SB_BINARIES_LIST} binaries)

if(arch STREQUAL machine)
  set(arguments "")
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
  message(STATUS "Depends: ${depends}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
  return()
endif()

# The package of each library a binary may link, and which of those version
# their nodes by the glibc release that brought them (GLIBC_2.17: 2.17, as
# every Debian libc6 symbols file maps them). For the others the symbols file
# of the package says which release brought a node.
set(glibc_libraries libc.so.6 libm.so.6 libpthread.so.0 libdl.so.2 librt.so.1 ld-linux.so.2 ld-linux-aarch64.so.1
                    ld-linux-armhf.so.3)
set(package_libstdc++.so.6 libstdc++6)
set(package_libgcc_s.so.1 libgcc-s1)
foreach(library IN LISTS glibc_libraries)
  set(package_${library} libc6)
endforeach()

# The symbols file of a package for the target architecture: from a foreign
# architecture's package, a cross package or a multilib package, whichever
# this machine has, else from this machine's own package (a node names the
# same release on every architecture).
function(symbols_file package result)
  string(REGEX REPLACE "^lib" "lib32" multilib ${package})
  set(candidates ${package}:${arch} ${package}-${arch}-cross)
  if(arch STREQUAL "i386")
    list(APPEND candidates ${multilib})
  endif()
  list(APPEND candidates ${package}:${machine})
  foreach(candidate IN LISTS candidates)
    execute_process(COMMAND dpkg-query --control-path ${candidate} symbols OUTPUT_VARIABLE path
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT path STREQUAL "" AND EXISTS ${path})
      set(${result} ${path} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no symbols file for ${package} (tried ${candidates})")
endfunction()

# The release of PACKAGE that brought the version node NODE.
function(node_release package node result)
  if(package STREQUAL "libc6")
    if(NOT node MATCHES "^GLIBC_([0-9]+(\\.[0-9]+)*)$")
      message(FATAL_ERROR "a glibc library's version node ${node} names no release")
    endif()
    set(${result} ${CMAKE_MATCH_1} PARENT_SCOPE)
    return()
  endif()
  symbols_file(${package} path)
  file(STRINGS ${path} lines REGEX "^ ${node}@${node} ")
  if(NOT lines MATCHES "^ [^ ]+ ([^ ]+)")
    message(FATAL_ERROR "${path} does not say which release of ${package} brought ${node}")
  endif()
  set(${result} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

set(packages "")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND ${CPACK_SB_READELF} --wide --dynamic --version-info ${binary} OUTPUT_VARIABLE dump
                  RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CPACK_SB_READELF} cannot read ${binary}: ${errors}")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed "${dump}")
  foreach(entry IN LISTS needed)
    string(REGEX REPLACE ".*\\[(.*)\\]$" "\\1" library "${entry}")
    if(NOT DEFINED package_${library})
      message(FATAL_ERROR "${binary} links ${library}, whose package cmake/debian-depends.cmake does not know")
    endif()
    list(APPEND packages ${package_${library}})
  endforeach()
  # Each "File:" of the version needs is followed by the nodes needed from it.
  string(FIND "${dump}" "Version needs section" start)
  if(start LESS 0)
    continue()
  endif()
  string(SUBSTRING "${dump}" ${start} -1 needs)
  string(REGEX MATCHALL "(File|Name): [^ \n]+" fields "${needs}")
  foreach(field IN LISTS fields)
    string(REGEX REPLACE "^[A-Za-z]+: " "" value "${field}")
    if(field MATCHES "^File")
      set(package ${package_${value}})
      if(package STREQUAL "")
        message(FATAL_ERROR "${binary} needs versions of ${value}, whose package cmake/debian-depends.cmake does not know")
      endif()
      continue()
    endif()
    node_release(${package} ${value} release)
    if(NOT DEFINED minimum_${package} OR release VERSION_GREATER minimum_${package})
      set(minimum_${package} ${release})
    endif()
  endforeach()
endforeach()

list(REMOVE_DUPLICATES packages)
list(SORT packages)
set(depends "")
foreach(package IN LISTS packages)
  if(DEFINED minimum_${package})
    list(APPEND depends "${package} (>= ${minimum_${package}})")
  else()
    list(APPEND depends ${package})
  endif()
endforeach()
list(JOIN depends ", " depends)
message(STATUS "Depends, from the version nodes the binaries need: ${depends}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
