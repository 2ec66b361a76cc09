# Unit and end-to-end tests: every tests/*_test.cpp is one test program.

# What the tests and the benches share: programs run as a user runs them,
# sound files read back, the examples of the documents, the impairments of
# real tapes, tapes the encoder records and tapes of other writers.
file(GLOB test_support_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.cpp)
add_library(test_support STATIC ${test_support_sources})
target_include_directories(test_support PUBLIC tests)
target_link_libraries(test_support PUBLIC abc PkgConfig::SNDFILE)
# Tests name only the run options they set, in designated initializers.
target_compile_options(test_support PUBLIC -Wno-missing-field-initializers)

# A Latin-1 locale of our own, so that name conversions are tested outside
# UTF-8 without depending on what the machine has generated.
# localedef's status 1 means warnings, the locale written all the same; a
# locale it could not write is tried again at the next configure, and the
# tests that need it say so (and fail where CI runs them).
set(TEST_LOCALE_DIR ${CMAKE_BINARY_DIR}/locale)
set(test_locale ${TEST_LOCALE_DIR}/sv_SE.ISO-8859-1)
if(NOT EXISTS ${test_locale}/LC_CTYPE)
  file(MAKE_DIRECTORY ${TEST_LOCALE_DIR})
  execute_process(COMMAND localedef -i sv_SE -f ISO-8859-1 ${test_locale}
                  RESULT_VARIABLE localedef_result OUTPUT_VARIABLE localedef_output
                  ERROR_VARIABLE localedef_output)
  if(NOT localedef_result MATCHES "^[01]$" OR NOT EXISTS ${test_locale}/LC_CTYPE)
    file(REMOVE_RECURSE ${test_locale})
    message(WARNING "localedef could not make the test locale sv_SE.ISO-8859-1 "
            "(Debian package locales): the tests of Latin-1 names will skip\n${localedef_result}: ${localedef_output}")
  endif()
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
