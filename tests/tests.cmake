# Unit and end-to-end tests: every tests/*_test.cpp is one test program.

add_library(test_support STATIC tests/run_program.cpp)
target_include_directories(test_support PUBLIC tests)
# Tests name only the run options they set, in designated initializers.
target_compile_options(test_support PUBLIC -Wno-missing-field-initializers)

# A Latin-1 locale of our own, so that name conversions are tested outside
# UTF-8 without depending on what the machine has generated.
set(TEST_LOCALE_DIR ${CMAKE_BINARY_DIR}/locale)
if(NOT EXISTS ${TEST_LOCALE_DIR}/sv_SE.ISO-8859-1)
  file(MAKE_DIRECTORY ${TEST_LOCALE_DIR})
  execute_process(COMMAND localedef -i sv_SE -f ISO-8859-1 ${TEST_LOCALE_DIR}/sv_SE.ISO-8859-1
                  RESULT_VARIABLE localedef_result OUTPUT_QUIET ERROR_QUIET)
endif()

# tests/ROOM/NAME_test.cpp is the test program ROOM_NAME_test, its cases
# listed under ROOM_ in ctest. Encoder signals feed the decoder's tests, so
# those link both programs' libraries.
foreach(room abc encode)
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${room}/*_test.cpp)
  foreach(src ${test_sources})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${room}_${name} ${src})
    target_link_libraries(${room}_${name} PRIVATE encode test_support GTest::gtest_main)
    target_compile_definitions(${room}_${name} PRIVATE
      TARNWIK_BIN="$<TARGET_FILE:tarnwik>"
      EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples"
      README_FILE="${CMAKE_SOURCE_DIR}/README.md"
      MANUAL_DIR="${CMAKE_BINARY_DIR}/docs"
      TEST_LOCALE_DIR="${TEST_LOCALE_DIR}")
    add_dependencies(${room}_${name} tarnwik)
    gtest_discover_tests(${room}_${name} TEST_PREFIX ${room}_ DISCOVERY_TIMEOUT 30)
  endforeach()
endforeach()
