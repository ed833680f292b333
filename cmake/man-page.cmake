# sbhost's manual page, sbhost.1, made at build time from the tool's own help
# by help2man (man-page.sh, with tools/sbhost.h2m for what the help does not
# say), so that it lists the options the tool takes. Without help2man, or
# where the build cannot run sbhost, there is no page (SB_MAN_PAGE unset).
# `cmake --install` puts it where `man sbhost` finds it: the user's
# ~/.local/share/man/man1 while the install prefix is the default (as the
# plug-in goes to ~/.vst), else <prefix>/share/man/man1. SB_MAN_INSTALL_DIR
# overrides both; a relative folder is taken under the prefix.
if(NOT TARGET sbhost OR CMAKE_CROSSCOMPILING)
  return()
endif()
find_program(SB_HELP2MAN help2man)
if(NOT SB_HELP2MAN)
  message(STATUS "help2man not found: no manual page for sbhost (scripts/install-deps test installs it)")
  return()
endif()

set(SB_MAN_PAGE ${PROJECT_BINARY_DIR}/man/sbhost.1)
set(script ${PROJECT_SOURCE_DIR}/cmake/man-page.sh)
set(include ${PROJECT_SOURCE_DIR}/tools/sbhost.h2m)
add_custom_command(OUTPUT ${SB_MAN_PAGE} ${SB_MAN_PAGE}.gz
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
                   COMMAND sh ${script} $<TARGET_FILE:sbhost> ${SB_HELP2MAN} ${include} ${SB_MAN_PAGE}
                   DEPENDS sbhost ${script} ${include}
                   COMMENT "Making sbhost's manual page from its help"
                   VERBATIM)
add_custom_target(sbhost_man_page ALL DEPENDS ${SB_MAN_PAGE} ${SB_MAN_PAGE}.gz)

set(SB_MAN_INSTALL_DIR "" CACHE STRING
                              "Folder sbhost.1 is installed into (empty: ~/.local/share/man/man1 or <prefix>/share/man/man1)")
sb_install_dir(sb_man_dir "${SB_MAN_INSTALL_DIR}" .local/share/man/man1 share/man/man1)
install(FILES ${SB_MAN_PAGE} DESTINATION "${sb_man_dir}")

# The CLI tests compare the page's EXIT STATUS with each command's help.
if(TARGET sb_cli_tests)
  add_dependencies(sb_cli_tests sbhost_man_page)
  target_compile_definitions(sb_cli_tests PRIVATE SB_MAN_PAGE_PATH="${SB_MAN_PAGE}")
endif()
