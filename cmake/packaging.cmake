# The packages a user installs, made with cpack from a build folder (the
# package presets name them):
#   Linux    sine-boost_<version>_<arch>.deb: the plug-in in /usr/lib/vst,
#            the LV2 bundle in /usr/lib/lv2/sine-boost.lv2 (sine_boost/lv2/),
#            sbhost in /usr/bin and its manual page in /usr/share/man/man1
#            where the build has them, the README, copyright and changelog
#            in /usr/share/doc/sine-boost and the docs (docs/*.md and the
#            pictures they show) in its docs/, where the README's links find
#            them as in the source tree. Its dependencies come from the
#            libraries the binaries link (debian-depends.cmake).
#   Windows  a zip with the DLL in a folder for its architecture (x64, x86),
#            a text on where to put it and the licence; the windows package
#            preset puts both builds' DLLs into one zip.
# The files belong to the install component `package`, which a plain
# `cmake --install` leaves out.

# The target's Debian architecture, or its Windows folder: one branch per
# architecture. A build of another architecture cannot be packaged until it
# has its branch here.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|x86|i[3-6]86)$" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(sb_debian_arch amd64)
  set(sb_windows_folder x64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|x86|i[3-6]86)$" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(sb_debian_arch i386)
  set(sb_windows_folder x86)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(sb_debian_arch arm64)
  set(sb_windows_folder "")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^armv7")
  set(sb_debian_arch armhf)
  set(sb_windows_folder "")
else()
  set(sb_debian_arch "")
  set(sb_windows_folder "")
endif()

set(sb_package_dir ${CMAKE_CURRENT_LIST_DIR}/package)
set(SB_MAINTAINER "Sine Boost developers <maintainers@sine-boost.invalid>")

# The changelog's newest entry is this version's: a release adds its entry
# before it changes the project's version.
file(STRINGS ${sb_package_dir}/changelog sb_changelog_top LIMIT_COUNT 1)
if(NOT sb_changelog_top MATCHES "^sine-boost \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/package/changelog starts with '${sb_changelog_top}', not an entry for ${PROJECT_VERSION}")
endif()

if(WIN32)
  install(TARGETS sine_boost LIBRARY DESTINATION ${sb_windows_folder} COMPONENT package EXCLUDE_FROM_ALL)
  install(FILES ${sb_package_dir}/windows-install.txt DESTINATION . RENAME INSTALL.txt COMPONENT package
          EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT package EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME sine-boost-${PROJECT_VERSION}-windows)
else()
  # A library in /usr/lib is not executable: the loader maps it all the same.
  install(TARGETS sine_boost LIBRARY DESTINATION ${SB_PACKAGE_VST_DIR} COMPONENT package EXCLUDE_FROM_ALL
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set(CPACK_SB_MISSING "")
  if(TARGET sbhost)
    install(TARGETS sbhost RUNTIME DESTINATION ${SB_PACKAGE_BIN_DIR} COMPONENT package EXCLUDE_FROM_ALL)
    if(DEFINED SB_MAN_PAGE)
      install(FILES ${SB_MAN_PAGE}.gz DESTINATION share/man/man1 COMPONENT package EXCLUDE_FROM_ALL)
    else()
      set(CPACK_SB_MISSING "sbhost's manual page: help2man is not installed (scripts/install-deps test installs it)")
    endif()
  endif()
  # Debian wants the changelog compressed to the maximum, without a time stamp.
  configure_file(${sb_package_dir}/changelog ${PROJECT_BINARY_DIR}/package/changelog COPYONLY)
  find_program(SB_GZIP gzip REQUIRED)
  execute_process(COMMAND ${SB_GZIP} -9nf ${PROJECT_BINARY_DIR}/package/changelog COMMAND_ERROR_IS_FATAL ANY)
  # The copyright file in Debian's machine-readable form, its licence text
  # that of LICENSE: one space before each line, a dot for an empty one.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE sb_license)
  if(NOT sb_license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(Permission is hereby granted.*)$")
    message(FATAL_ERROR "LICENSE is not the MIT licence with one copyright line")
  endif()
  set(SB_COPYRIGHT "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" SB_LICENSE_TEXT)
  string(REPLACE "\n\n" "\n.\n" SB_LICENSE_TEXT "${SB_LICENSE_TEXT}")
  string(REPLACE "\n" "\n " SB_LICENSE_TEXT " ${SB_LICENSE_TEXT}")
  configure_file(${sb_package_dir}/copyright.in ${PROJECT_BINARY_DIR}/package/copyright @ONLY)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/package/copyright
                ${PROJECT_BINARY_DIR}/package/changelog.gz DESTINATION share/doc/sine-boost COMPONENT package
          EXCLUDE_FROM_ALL)
  file(GLOB sb_docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png)
  install(FILES ${sb_docs} DESTINATION share/doc/sine-boost/docs COMPONENT package EXCLUDE_FROM_ALL)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${sb_debian_arch})
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The dependencies, found at cpack time (debian-depends.cmake).
  set(sb_binaries "$<TARGET_FILE:sine_boost>")
  if(TARGET sine_boost_lv2)
    list(APPEND sb_binaries "$<TARGET_FILE:sine_boost_lv2>")
  endif()
  if(TARGET sbhost)
    list(APPEND sb_binaries "$<TARGET_FILE:sbhost>")
  endif()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/package/binaries.txt CONTENT "$<JOIN:${sb_binaries},\n>\n")
  set(CPACK_SB_BINARIES_LIST ${PROJECT_BINARY_DIR}/package/binaries.txt)
  set(CPACK_SB_WORK_DIR ${PROJECT_BINARY_DIR}/package)
  set(CPACK_SB_READELF ${CMAKE_READELF})
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/debian-depends.cmake)
endif()

set(CPACK_PACKAGE_NAME sine-boost)
set(CPACK_PACKAGE_VENDOR "Sine Boost developers")
set(CPACK_PACKAGE_CONTACT "${SB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stereo VST 2 and LV2 effect: boost and sine ring modulation")
set(CPACK_PACKAGE_DESCRIPTION
    "Sine Boost amplifies a stereo signal by up to +24 dB and can add a\n"
    "ring-modulated copy of it, with a sine carrier at a fixed frequency or\n"
    "swept between two bounds by a slow sine. The package holds the VST 2\n"
    "plug-in, which hosts such as Ardour and Qtractor find in /usr/lib/vst,\n"
    "the same effect as an LV2 plug-in in /usr/lib/lv2/sine-boost.lv2,\n"
    "and, where it is built for the architecture, the command-line host\n"
    "sbhost, which shows what a host sees of a plug-in and renders audio\n"
    "files through it.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};package;/")
include(CPack)
