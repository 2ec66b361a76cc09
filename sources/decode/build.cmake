# tarnwik-decode: every sources/decode/*.cpp but main.cpp is its library.

# libFuzzer targets: only with clang, and only when asked for
# (tests/fuzz/run.sh configures such a build).
option(TARNWIK_FUZZ "Build the libFuzzer targets (clang only)" OFF)
file(GLOB decode_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sources/decode/*.cpp)
list(FILTER decode_sources EXCLUDE REGEX "/main\\.cpp$")

# Tests and benches are defined after this file is read (GoogleTest is
# found later), so their wiring runs at the end of the top directory.
function(decode_wire_tests)
  file(GLOB decode_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/decode/*_test.cpp)
  foreach(src ${decode_tests})
    get_filename_component(name ${src} NAME_WE)
    add_executable(decode_${name} ${src})
    target_link_libraries(decode_${name} PRIVATE decode test_support GTest::gtest_main)
    target_compile_definitions(decode_${name} PRIVATE
      TARNWIK_BIN="$<TARGET_FILE:tarnwik>"
      DECODE_BIN="$<TARGET_FILE:tarnwik-decode>")
    add_dependencies(decode_${name} tarnwik tarnwik-decode)
    gtest_discover_tests(decode_${name} TEST_PREFIX decode_ DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

function(decode_wire_replays)
  file(GLOB fuzz_targets CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
  foreach(src ${fuzz_targets})
    get_filename_component(name ${src} NAME_WE)
    add_test(NAME decode_${name}_regressions
             COMMAND ${name}_replay ${CMAKE_SOURCE_DIR}/tests/fuzz/regressions/${name})
  endforeach()
endfunction()

function(decode_wire_benches)
  foreach(bench decode_roundtrip decode_robustness decode_speed)
    if(TARGET ${bench})
      target_compile_definitions(${bench} PRIVATE DECODE_BIN="$<TARGET_FILE:tarnwik-decode>")
      add_dependencies(${bench} tarnwik-decode)
    endif()
  endforeach()
endfunction()

if(decode_sources)
  add_library(decode STATIC ${decode_sources})
  target_link_libraries(decode PUBLIC tapeforge)
  add_executable(tarnwik-decode sources/decode/main.cpp)
  target_link_libraries(tarnwik-decode PRIVATE decode)
  target_compile_definitions(tarnwik-decode PRIVATE TARNWIK_VERSION="${PROJECT_VERSION}")
  install(TARGETS tarnwik-decode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES docs/tarnwik-decode.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  if(TARNWIK_TESTS AND NOT TARNWIK_FUZZ)
    # Inputs that once crashed a fuzz target, replayed by any compiler.
    file(GLOB fuzz_targets CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
    foreach(src ${fuzz_targets})
      get_filename_component(name ${src} NAME_WE)
      add_executable(${name}_replay tests/fuzz/replay.cpp ${src})
      target_link_libraries(${name}_replay PRIVATE decode)
      target_include_directories(${name}_replay PRIVATE sources)
    endforeach()
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL decode_wire_replays)
  endif()
  if(TARNWIK_TESTS)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL decode_wire_tests)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL decode_wire_benches)
  endif()
endif()


if(TARNWIK_FUZZ AND decode_sources)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TARNWIK_FUZZ needs clang++ (-fsanitize=fuzzer)")
  endif()
  file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
  foreach(src ${fuzz_sources})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE decode)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endforeach()
endif()
