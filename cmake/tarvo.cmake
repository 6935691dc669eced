# A source named *_win32.cpp is built on Windows only, *_posix.cpp everywhere else.
if(WIN32)
  set(TARVO_OTHER_PLATFORM_SOURCES "_posix\\.cpp$")
else()
  set(TARVO_OTHER_PLATFORM_SOURCES "_win32\\.cpp$")
endif()

# One static library per subsystem, built from every .cpp in its folder.
function(tarvo_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "${TARVO_OTHER_PLATFORM_SOURCES}")
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# One test program per folder of tests/, built from every .cpp in it.
# LABELS: e2e (real time on the simulated bus), ui (Qt offscreen), tsan.
# EXCLUDE: regular expressions of files left out. FILTER: a gtest filter of the tests to
# register.
function(tarvo_test name dir)
  cmake_parse_arguments(ARG "" "FILTER" "DEPS;LABELS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "${TARVO_OTHER_PLATFORM_SOURCES}")
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE tarvo_test_support ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # g++ 12 at -O2 reports vector inserts of literal byte lists as out of bounds (false
  # positives inside libstdc++), and at -O3 strings in tables of cases as uninitialised; the
  # sanitizer build checks the tests' bounds instead.
  target_compile_options(${name} PRIVATE
    $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread
    -Wno-maybe-uninitialized>)
  target_compile_definitions(${name} PRIVATE
    TARVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TARVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(props ENVIRONMENT "TARVO_DEBUG=0")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  set(filter)
  if(ARG_FILTER)
    set(filter TEST_FILTER "${ARG_FILTER}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST ${filter} PROPERTIES ${props})
endfunction()
