# Where `cmake --install` puts one kind of file. OVERRIDE, when set, wins (a
# relative folder is taken under the prefix, `cmake --install --prefix` too);
# else HOME_DIR under the installing user's $HOME while the install prefix
# is the default, as a user's own build installs for that user; else
# PREFIX_DIR under the prefix. The choice is made when the install runs, not
# when the build is configured: `HOME=... cmake --install build` installs
# for that home, `cmake --install build --prefix P` under P.
#   sb_install_dir(VAR OVERRIDE HOME_DIR PREFIX_DIR)
function(sb_install_dir var override home_dir prefix_dir)
  if(NOT override STREQUAL "")
    set(${var} "${override}" PARENT_SCOPE)
    return()
  endif()
  string(MAKE_C_IDENTIFIER "sb_install_dir_${home_dir}" name)
  set(in_prefix "set(${name} \"\${CMAKE_INSTALL_PREFIX}/${prefix_dir}\")")
  set(choose "${in_prefix}")
  if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
    set(choose "if(NOT \"\$ENV{HOME}\" STREQUAL \"\" AND CMAKE_INSTALL_PREFIX STREQUAL \"${CMAKE_INSTALL_PREFIX}\")
  set(${name} \"\$ENV{HOME}/${home_dir}\")
else()
  ${in_prefix}
endif()")
  endif()
  # Run by the install script just before the rules that use the folder. It
  # is kept without its leading slash: the rules give it one, so that CMake
  # takes the destination as absolute and puts no prefix before it.
  install(CODE "${choose}
string(REGEX REPLACE \"^/+\" \"\" ${name} \"\${${name}}\")")
  set(${var} "/\${${name}}" PARENT_SCOPE)
endfunction()
