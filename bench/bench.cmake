# Benchmark programs: every bench/*.cpp is one program; what they share
# with the tests (the impairments, the corpus of tapes, the writers of
# other machines) is test support, in tests/.
file(GLOB bench_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
foreach(src ${bench_sources})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE encode)
  if(TARGET decode)
    target_link_libraries(${name} PRIVATE decode)
    target_compile_definitions(${name} PRIVATE DECODE_BIN="$<TARGET_FILE:tarnwik-decode>")
    add_dependencies(${name} tarnwik-decode)
  endif()
  target_link_libraries(${name} PRIVATE test_support)
  target_compile_definitions(${name} PRIVATE TARNWIK_BIN="$<TARGET_FILE:tarnwik>")
  add_dependencies(${name} tarnwik)
endforeach()
