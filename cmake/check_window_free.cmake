# Run as a test: cmake -DROOT=<source dir> -DLIST=<window_free_sources.txt>
# -P check_window_free.cmake. Follows every listed source and the project
# headers it includes, and fails on an include of Qt, ui/ or app/ (see
# WindowFree.cmake). The one exception is ui/msgicon.h: the icon kinds of a
# message, a plain enum that the outcome table names and that includes
# nothing.
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${LIST} queue)
set(seen)
set(bad)
while(queue)
  list(POP_FRONT queue file)
  if(file IN_LIST seen)
    continue()
  endif()
  list(APPEND seen ${file})
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS includes)
    if(line MATCHES "include[ \t]*\"ui/msgicon.h\"")
      continue()
    elseif(line MATCHES "include[ \t]*[<\"](Q[A-Za-z]|ui/|app/)")
      list(APPEND bad "${file}: ${line}")
    elseif(line MATCHES "include[ \t]*\"([^\"]+)\"")
      # Tested apart from the match: ${CMAKE_MATCH_1} in the same if() would
      # be the previous match's, expanded before this one ran. A header
      # the build generates (cli/help.h: text) is not in the source tree.
      set(header ${ROOT}/${CMAKE_MATCH_1})
      if(EXISTS ${header})
        list(APPEND queue ${header})
      endif()
    endif()
  endforeach()
endwhile()
list(LENGTH seen checked)
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "the window-free core includes a window toolkit:\n  ${text}")
endif()
message(STATUS "${checked} files of the window-free core include no window toolkit")
