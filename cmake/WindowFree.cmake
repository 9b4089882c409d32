# The core libraries and pelmora-cli must build and run without a window
# toolkit: pelmora-cli links them on machines that have none, and the core's
# tests run without a display. Two checks keep it so:
#   - at configure time, pelmora_window_free() walks the targets' link
#     libraries and stops the configure when one reaches Qt or our dialog
#     layer;
#   - the test core_includes_no_toolkit (tests/CMakeLists.txt) follows the
#     targets' sources and the project headers they include, and fails on an
#     include of Qt, ui/ or app/.

# Targets that belong to the window; a core target must reach none of them.
set(PELMORA_WINDOW_TARGETS pelmora_ui pelmora_window pelmora)

function(_pelmora_window_free_walk target chain)
  get_target_property(type ${target} TYPE)
  set(libraries)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND libraries ${direct})
    endif()
  endif()
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  if(interface)
    list(APPEND libraries ${interface})
  endif()
  foreach(library IN LISTS libraries)
    # Static libraries list their private dependencies as $<LINK_ONLY:...>.
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" library "${library}")
    if(library MATCHES "^Qt[0-9]*::" OR library IN_LIST PELMORA_WINDOW_TARGETS)
      message(FATAL_ERROR
        "${chain} -> ${library}: the window-free core must not link a window toolkit")
    endif()
    if(TARGET ${library} AND NOT library IN_LIST _pelmora_window_free_seen)
      list(APPEND _pelmora_window_free_seen ${library})
      set(_pelmora_window_free_seen ${_pelmora_window_free_seen} PARENT_SCOPE)
      _pelmora_window_free_walk(${library} "${chain} -> ${library}")
      set(_pelmora_window_free_seen ${_pelmora_window_free_seen} PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# Checks the targets' links now and writes the list of their sources for the
# include test to ${PROJECT_BINARY_DIR}/window_free_sources.txt.
function(pelmora_window_free)
  set(sources)
  foreach(target IN LISTS ARGN)
    set(_pelmora_window_free_seen)
    _pelmora_window_free_walk(${target} ${target})
    get_target_property(files ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(file IN LISTS files)
      cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${dir})
      list(APPEND sources ${file})
    endforeach()
  endforeach()
  string(REPLACE ";" "\n" lines "${sources}")
  file(WRITE ${PROJECT_BINARY_DIR}/window_free_sources.txt "${lines}\n")
endfunction()
