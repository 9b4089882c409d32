# The same source gives the same programs, wherever and whenever it is built,
# so a package can be rebuilt and compared to the byte (scripts/package-test
# does): nothing of the build folder, the checkout's place or the clock may
# end up in a binary.
#   - Paths the compiler writes (__FILE__ in a header's assert, debug info)
#     are made relative. GCC takes the last map that fits and Clang the
#     longest, so the build folder, which may sit inside the source folder,
#     comes second.
#   - MinGW's linker writes the link time into each .exe's header unless told
#     not to.
#   - rcc writes each resource file's modification time (the checkout's time)
#     into the program unless asked for its first format, which has none.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options($<$<CONFIG:Release>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=./>
                      $<$<CONFIG:Release>:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=./>)
endif()
if(MINGW)
  add_link_options(LINKER:--no-insert-timestamp)
endif()
set(CMAKE_AUTORCC_OPTIONS --format-version 1)
