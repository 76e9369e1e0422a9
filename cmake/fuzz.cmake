# Fuzz targets. In every build a target is linked with a replay driver and its
# seeds run as a test. With ENABLE_FUZZERS=ON under clang, every library is
# instrumented for coverage and a real libFuzzer binary is built as well; its
# seeds and options are written to <build>/fuzz/<name>.args for scripts that
# run each fuzzer for a while.
option(ENABLE_FUZZERS "Build libFuzzer binaries of every fuzz target (clang only)" OFF)
if(ENABLE_FUZZERS)
  if(NOT CMAKE_C_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ENABLE_FUZZERS needs clang and clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

set(FUZZ_REPLAY_MAIN ${CMAKE_CURRENT_LIST_DIR}/../tests/support/fuzz/replay_main.c)

# add_fuzz_target(<name> SOURCES <files> [LIBS <targets>] [INCLUDES <dirs>]
#                 SEEDS <files or folders> [MAX_LEN <bytes>])
function(add_fuzz_target name)
  cmake_parse_arguments(F "" "MAX_LEN" "SOURCES;LIBS;INCLUDES;SEEDS" ${ARGN})
  add_executable(${name}_replay ${F_SOURCES} ${FUZZ_REPLAY_MAIN})
  target_include_directories(${name}_replay PRIVATE ${F_INCLUDES})
  target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
  add_test(NAME ${name}_replay COMMAND ${name}_replay ${F_SEEDS})
  set_tests_properties(${name}_replay PROPERTIES TIMEOUT 120)
  if(ENABLE_FUZZERS)
    add_executable(${name} ${F_SOURCES})
    target_include_directories(${name} PRIVATE ${F_INCLUDES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    set(args ${F_SEEDS})
    if(F_MAX_LEN)
      list(PREPEND args -max_len=${F_MAX_LEN})
    endif()
    list(JOIN args "\n" text)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.args "${text}\n")
  endif()
endfunction()
