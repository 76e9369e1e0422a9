# Fuzz targets. In every build a target is linked with a replay driver and its
# seeds run as a test. With ENABLE_FUZZERS=ON under clang, every library is
# instrumented for coverage and a real libFuzzer binary is built as well; its
# seeds and options are written to <build>/fuzz/<name>.args for scripts that
# run each fuzzer for a while (scripts/run-fuzzers).
option(ENABLE_FUZZERS "Build libFuzzer binaries of every fuzz target (clang only)" OFF)
if(ENABLE_FUZZERS)
  if(NOT CMAKE_C_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ENABLE_FUZZERS needs clang and clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/fuzz)
endif()

set(FUZZ_REPLAY_MAIN ${CMAKE_CURRENT_LIST_DIR}/../tests/support/fuzz/replay_main.c)

# add_fuzz_target(<name> SOURCES <files> [LIBS <targets>] [INCLUDES <dirs>]
#                 [DEFINES <definitions>] SEEDS <files or folders> [MAX_LEN <bytes>])
# The target's own sources are compiled once and linked into both programs.
function(add_fuzz_target name)
  cmake_parse_arguments(F "" "MAX_LEN" "SOURCES;LIBS;INCLUDES;DEFINES;SEEDS" ${ARGN})
  # The programs link the objects and, through them, the libraries (a
  # library's own interface sources are compiled once, into the objects).
  add_library(${name}_objects OBJECT ${F_SOURCES})
  target_include_directories(${name}_objects PRIVATE ${F_INCLUDES})
  target_compile_definitions(${name}_objects PRIVATE ${F_DEFINES})
  target_link_libraries(${name}_objects PRIVATE ${F_LIBS})

  # Linked by the C++ driver: the sources or the libraries may be C++.
  add_executable(${name}_replay ${FUZZ_REPLAY_MAIN})
  set_target_properties(${name}_replay PROPERTIES LINKER_LANGUAGE CXX)
  target_link_libraries(${name}_replay PRIVATE ${name}_objects)
  add_test(NAME ${name}_replay COMMAND ${name}_replay ${F_SEEDS})
  set_tests_properties(${name}_replay PROPERTIES TIMEOUT 120)
  if(ENABLE_FUZZERS)
    add_executable(${name})
    # clang names the C++ library that libFuzzer needs ahead of the shared
    # sanitizer runtime, which must load first: name it after, ourselves.
    target_link_options(${name} PRIVATE -fsanitize=fuzzer -nostdlib++)
    target_link_libraries(${name} PRIVATE ${name}_objects stdc++)
    set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
    set(args ${F_SEEDS})
    if(F_MAX_LEN)
      list(PREPEND args -max_len=${F_MAX_LEN})
    endif()
    list(JOIN args "\n" text)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.args "${text}\n")
  endif()
endfunction()
