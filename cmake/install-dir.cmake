# Where `cmake --install` puts one kind of file. OVERRIDE, when set, wins (a
# relative folder is taken under the prefix, `cmake --install --prefix` too);
# else HOME_DIR under the user's $HOME while the install prefix is the
# default, as a user's own build installs for that user; else PREFIX_DIR
# under the prefix.
#   sb_install_dir(VAR OVERRIDE HOME_DIR PREFIX_DIR)
function(sb_install_dir var override home_dir prefix_dir)
  if(NOT override STREQUAL "")
    set(dir "${override}")
  elseif(NOT "$ENV{HOME}" STREQUAL ""
         AND (CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local"))
    set(dir "$ENV{HOME}/${home_dir}")
  else()
    set(dir "${prefix_dir}")
  endif()
  set(${var} "${dir}" PARENT_SCOPE)
endfunction()
