# Checks the include graph of the tree at ROOT: no cycle anywhere, and no
# include from a lower layer up to a higher one.
#
#   cmake -DROOT=<source folder> -P include_layers.cmake
#
# The layers, lowest first, and what each may include besides itself:
#   sine_boost/dsp/ (core)    nothing (no format, no frame)
#   frame/                    nothing
#   sine_boost/<face>/        the core, frame/ (no other face)
#   host/                     frame/
#   tools/common/             host/, frame/
#   tools/<subcommand>/       tools/common/, host/, frame/ (no other subcommand)
#   tools/sbhost.cpp          every subcommand, tools/common/, host/, frame/
# Tests, benchmarks and fuzzers may include anything; nothing includes them.
# An include is looked up beside the including file, then from ROOT, then
# from ROOT/tests, as the build's include paths do; one found nowhere (a
# system header in quotes) is no part of the graph.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT)
  message(FATAL_ERROR "include_layers.cmake: give -DROOT=<source folder>")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

set(folders frame sine_boost host tools tests bench fuzz)
set(files "")
foreach(folder ${folders})
  file(
    GLOB_RECURSE found
    RELATIVE "${ROOT}"
    "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.hpp" "${ROOT}/${folder}/*.cpp")
  list(APPEND files ${found})
endforeach()
list(SORT files)

# The layer of a file: frame, core, face:<name>, host, common, sub:<name>,
# sbhost, or outside (tests and the like).
function(layer_of path out)
  string(REPLACE "/" ";" parts "${path}")
  list(LENGTH parts depth)
  list(GET parts 0 top)
  # The folder under the top one; empty for a file in the top one.
  set(second "")
  if(depth GREATER 2)
    list(GET parts 1 second)
  endif()
  set(layer outside)
  if(top STREQUAL "frame" OR top STREQUAL "host")
    set(layer ${top})
  elseif(top STREQUAL "sine_boost")
    set(layer "face:${second}")
    if(second STREQUAL "dsp")
      set(layer core)
    endif()
  elseif(top STREQUAL "tools")
    set(layer "sub:${second}")
    if(second STREQUAL "common")
      set(layer common)
    elseif(second STREQUAL "")
      set(layer sbhost)
    endif()
  endif()
  set(${out}
      "${layer}"
      PARENT_SCOPE)
endfunction()

# Whether a file of layer `from` may include one of layer `to`.
function(may_include from to out)
  set(allowed FALSE)
  if(from STREQUAL to OR from STREQUAL "outside")
    set(allowed TRUE)
  elseif(from STREQUAL "host")
    if(to STREQUAL "frame")
      set(allowed TRUE)
    endif()
  elseif(from MATCHES "^face:")
    if(to STREQUAL "core" OR to STREQUAL "frame")
      set(allowed TRUE)
    endif()
  elseif(from STREQUAL "common")
    if(to STREQUAL "host" OR to STREQUAL "frame")
      set(allowed TRUE)
    endif()
  elseif(from MATCHES "^sub:")
    if(to STREQUAL "common" OR to STREQUAL "host" OR to STREQUAL "frame")
      set(allowed TRUE)
    endif()
  elseif(from STREQUAL "sbhost")
    if(to MATCHES "^sub:" OR to STREQUAL "common" OR to STREQUAL "host" OR to STREQUAL "frame")
      set(allowed TRUE)
    endif()
  endif()
  set(${out}
      ${allowed}
      PARENT_SCOPE)
endfunction()

set(faults 0)
foreach(file ${files})
  string(MAKE_C_IDENTIFIER "${file}" id)
  set(deps_${id} "")
  get_filename_component(dir "${file}" DIRECTORY)
  layer_of("${file}" from)
  file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" name "${line}")
    set(target "")
    foreach(candidate "${dir}/${name}" "${name}" "tests/${name}")
      get_filename_component(absolute "${ROOT}/${candidate}" ABSOLUTE)
      if(EXISTS "${absolute}" AND NOT IS_DIRECTORY "${absolute}")
        file(RELATIVE_PATH target "${ROOT}" "${absolute}")
        break()
      endif()
    endforeach()
    if(target STREQUAL "" OR NOT target IN_LIST files)
      continue()
    endif()
    list(APPEND deps_${id} "${target}")
    layer_of("${target}" to)
    may_include("${from}" "${to}" allowed)
    if(NOT allowed)
      message("up a layer: ${file} (${from}) includes ${target} (${to})")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
endforeach()

# Cycles: take away, pass after pass, every file whose includes are all
# taken away already; what is left when a pass takes nothing is in a cycle
# or includes one.
set(left ${files})
while(left)
  set(kept "")
  foreach(file ${left})
    string(MAKE_C_IDENTIFIER "${file}" id)
    foreach(dep ${deps_${id}})
      if(dep IN_LIST left)
        list(APPEND kept "${file}")
        break()
      endif()
    endforeach()
  endforeach()
  list(LENGTH left before)
  list(LENGTH kept after)
  if(after EQUAL before)
    # Of those, the files that an include path leads back to are the cycle.
    foreach(file ${kept})
      string(MAKE_C_IDENTIFIER "${file}" id)
      set(seen "")
      set(todo ${deps_${id}})
      while(todo)
        list(POP_FRONT todo next)
        if(next STREQUAL file)
          message("include cycle: ${file} includes itself through ${seen}")
          math(EXPR faults "${faults} + 1")
          break()
        endif()
        if(next IN_LIST seen OR NOT next IN_LIST kept)
          continue()
        endif()
        list(APPEND seen "${next}")
        string(MAKE_C_IDENTIFIER "${next}" next_id)
        list(APPEND todo ${deps_${next_id}})
      endwhile()
    endforeach()
    break()
  endif()
  set(left ${kept})
endwhile()

list(LENGTH files count)
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include faults in ${count} files")
endif()
if(count EQUAL 0)
  message(FATAL_ERROR "no source files under ${ROOT}")
endif()
message("include graph: ${count} files, no cycle, no include up a layer")
