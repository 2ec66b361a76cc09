# tarnwik-decode: every sources/decode/*.cpp but main.cpp is its library.

# libFuzzer targets: only with clang, and only when asked for
# (tests/fuzz/run.sh configures such a build).
option(TARNWIK_FUZZ "Build the libFuzzer targets (clang only)" OFF)
file(GLOB decode_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sources/decode/*.cpp)
list(FILTER decode_sources EXCLUDE REGEX "/main\\.cpp$")

# Pictures of the tape: cairo (Debian's libcairo2-dev).
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)

if(decode_sources)
  add_library(decode STATIC ${decode_sources})
  target_link_libraries(decode PUBLIC abc PkgConfig::CAIRO)
  # The loops over every frame are written for the vectorizer, which GCC 12
  # runs in full only at -O3 (the same arithmetic, so the same results).
  target_compile_options(decode PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O3>)
  add_executable(tarnwik-decode sources/decode/main.cpp)
  target_link_libraries(tarnwik-decode PRIVATE decode)
  install(TARGETS tarnwik-decode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TARNWIK_TESTS AND NOT TARNWIK_FUZZ)
    # Inputs that once crashed a fuzz target, replayed by any compiler.
    file(GLOB fuzz_targets CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
    foreach(src ${fuzz_targets})
      get_filename_component(name ${src} NAME_WE)
      add_executable(${name}_replay tests/fuzz/replay.cpp ${src})
      target_link_libraries(${name}_replay PRIVATE decode)
      target_include_directories(${name}_replay PRIVATE sources)
      add_test(NAME decode_${name}_regressions
               COMMAND ${name}_replay ${CMAKE_SOURCE_DIR}/tests/fuzz/regressions/${name})
    endforeach()
  endif()
  if(TARNWIK_TESTS)
    file(GLOB decode_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/decode/*_test.cpp)
    foreach(src ${decode_tests})
      get_filename_component(name ${src} NAME_WE)
      add_executable(decode_${name} ${src})
      # The impairments of bench/support model the tapes some tests read.
      target_link_libraries(decode_${name} PRIVATE decode encode bench_support test_support GTest::gtest_main)
      target_compile_definitions(decode_${name} PRIVATE
        TARNWIK_BIN="$<TARGET_FILE:tarnwik>"
        DECODE_BIN="$<TARGET_FILE:tarnwik-decode>"
        EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples"
        README_FILE="${CMAKE_SOURCE_DIR}/README.md"
        MAN_PAGE="${CMAKE_BINARY_DIR}/docs/tarnwik-decode.1"
        TEST_LOCALE_DIR="${TEST_LOCALE_DIR}")
      add_dependencies(decode_${name} tarnwik tarnwik-decode)
      if(TARNWIK_SANITIZE)
        # The decoder runs as a child of the tests and inherits this.
        gtest_discover_tests(decode_${name} TEST_PREFIX decode_ DISCOVERY_TIMEOUT 60
          PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp")
      else()
        gtest_discover_tests(decode_${name} TEST_PREFIX decode_ DISCOVERY_TIMEOUT 60)
      endif()
    endforeach()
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
