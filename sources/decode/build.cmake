# tarnwik-decode: a room per stage of the data path (README.md, "For
# contributors"), each a static library of every sources/decode/ROOM/*.cpp
# but main.cpp, linking only the rooms below it.

# libFuzzer targets: only with clang, and only when asked for
# (tests/fuzz/run.sh configures such a build).
option(TARNWIK_FUZZ "Build the libFuzzer targets (clang only)" OFF)

# Pictures of the tape: cairo (Debian's libcairo2-dev).
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)

set(decode_rooms demod input assemble release archive app) # bottom to top
set(decode_below abc)
foreach(room ${decode_rooms})
  file(GLOB room_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sources/decode/${room}/*.cpp)
  list(FILTER room_sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(decode_${room} STATIC ${room_sources})
  target_link_libraries(decode_${room} PUBLIC ${decode_below})
  # The loops over every frame are written for the vectorizer, which GCC 12
  # runs in full only at -O3 (the same arithmetic, so the same results).
  target_compile_options(decode_${room} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O3>)
  set(decode_below decode_${room})
  list(APPEND decode_sources ${room_sources})
endforeach()
target_link_libraries(decode_archive PUBLIC PkgConfig::CAIRO)
# The whole decoder but its main, for the tests, benches and fuzz targets.
add_library(decode ALIAS decode_app)

if(decode_sources)
  add_executable(tarnwik-decode sources/decode/app/main.cpp)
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
    # tests/decode/ROOM/NAME_test.cpp; ctest lists its cases under decode_.
    file(GLOB_RECURSE decode_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/decode/*_test.cpp)
    foreach(src ${decode_tests})
      get_filename_component(name ${src} NAME_WE)
      add_executable(decode_${name} ${src})
      target_include_directories(decode_${name} PRIVATE tests/decode)
      target_link_libraries(decode_${name} PRIVATE decode encode test_support GTest::gtest_main)
      target_compile_definitions(decode_${name} PRIVATE
        TARNWIK_BIN="$<TARGET_FILE:tarnwik>"
        DECODE_BIN="$<TARGET_FILE:tarnwik-decode>"
        EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples"
        TAPES_DIR="${CMAKE_SOURCE_DIR}/tests/decode/demod/tapes"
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
