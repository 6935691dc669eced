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

# One test program per folder of tests/, built from every .cpp in it. Sources whose names
# hold "pty" need a pseudo-terminal: their tests form the program <name>_pty, labelled pty,
# beside the folder's other sources that are no tests; PTY puts the whole folder there.
# LABELS: e2e (real time on the simulated bus), ui (Qt offscreen), tsan.
# EXCLUDE: regular expressions of files left out. FILTER: a gtest filter of the tests to
# register.
function(tarvo_test name dir)
  cmake_parse_arguments(ARG "PTY" "FILTER" "DEPS;LABELS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "${TARVO_OTHER_PLATFORM_SOURCES}")
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  set(pty_labels pty ${ARG_LABELS})
  if(ARG_PTY)
    tarvo_test_program(${name} "${srcs}" "${ARG_DEPS}" "${pty_labels}" "${ARG_FILTER}")
    return()
  endif()
  set(pty_srcs ${srcs})
  list(FILTER pty_srcs INCLUDE REGEX "(^|/|_)pty[^/]*$")
  list(FILTER srcs EXCLUDE REGEX "(^|/|_)pty[^/]*$")
  set(shared_srcs ${srcs})
  list(FILTER shared_srcs EXCLUDE REGEX "_test\\.cpp$")
  if(pty_srcs)
    tarvo_test_program(${name}_pty "${pty_srcs};${shared_srcs}" "${ARG_DEPS}" "${pty_labels}" "${ARG_FILTER}")
  endif()
  tarvo_test_program(${name} "${srcs}" "${ARG_DEPS}" "${ARG_LABELS}" "${ARG_FILTER}")
endfunction()

function(tarvo_test_program name srcs deps labels filter)
  if(NOT srcs)
    return()
  endif()
  if(WIN32 AND "pty" IN_LIST labels)
    tarvo_skipped_test(${name} "needs a pseudo-terminal: Linux only" LABELS ${labels})
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE tarvo_test_support ${deps} GTest::gtest GTest::gmock GTest::gtest_main)
  # g++ 12 at -O2 reports vector inserts of literal byte lists as out of bounds (false
  # positives inside libstdc++), and at -O3 strings in tables of cases as uninitialised; the
  # sanitizer build checks the tests' bounds instead.
  target_compile_options(${name} PRIVATE
    $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread
    -Wno-maybe-uninitialized>)
  # The code under test keeps the build's optimisation; the tests' own files do not need it,
  # and GoogleTest's templates at -O2/-O3 are most of the build's time.
  target_compile_options(${name} PRIVATE -O0)
  target_compile_definitions(${name} PRIVATE
    TARVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TARVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(CMAKE_CROSSCOMPILING)
    # One run per program: a wine start per test would cost more than the tests.
    set(args)
    if(filter)
      set(args "--gtest_filter=${filter}")
    endif()
    add_test(NAME ${name} COMMAND ${name} ${args})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "TARVO_DEBUG=0;${TARVO_EMULATOR_ENVIRONMENT}"
      LABELS "${labels}" FIXTURES_REQUIRED emulator)
    return()
  endif()
  set(props ENVIRONMENT "TARVO_DEBUG=0")
  if(labels)
    list(APPEND props LABELS "${labels}")
  endif()
  set(filter_args)
  if(filter)
    set(filter_args TEST_FILTER "${filter}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST ${filter_args} PROPERTIES ${props})
endfunction()

# A test program this platform does not build, reported as skipped so that the summary names it.
function(tarvo_skipped_test name reason)
  cmake_parse_arguments(ARG "" "" "LABELS" ${ARGN})
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "${name}: skipped, ${reason}")
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" SKIP_REGULAR_EXPRESSION "skipped, ")
endfunction()
