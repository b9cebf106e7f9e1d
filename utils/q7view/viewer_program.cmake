# zepa_viewer_program(<program> <library> SOURCES <file>... USES <target>...):
# a viewer's code as a static library (tests link it), its program from
# main.cpp, and its tests (tests/*.cpp) as <program, lower case>_tests, which
# find the program in <PROGRAM>_BIN and the console's test fixtures (tmux
# pane, memory terminal, scratch directory) on their include path.
function(zepa_viewer_program program library)
  cmake_parse_arguments(V "" "" "SOURCES;USES" ${ARGN})
  add_library(${library} STATIC ${V_SOURCES})
  target_include_directories(${library} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${library} PRIVATE ${ZEPA_WARNINGS})
  target_link_libraries(${library} PUBLIC ${V_USES})

  add_executable(${program} main.cpp)
  target_compile_options(${program} PRIVATE ${ZEPA_WARNINGS})
  target_link_libraries(${program} PRIVATE ${library})

  string(TOLOWER ${program} lower)
  string(TOUPPER ${program} upper)
  zepa_add_tests(${lower}_tests ${library} zepa_program_run)
  if(TARGET ${lower}_tests)
    add_dependencies(${lower}_tests ${program})
    target_compile_definitions(${lower}_tests PRIVATE ${upper}_BIN="$<TARGET_FILE:${program}>")
    target_include_directories(${lower}_tests PRIVATE ${CMAKE_SOURCE_DIR}/console/tests)
  endif()
endfunction()
