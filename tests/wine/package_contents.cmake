# The Windows release archive holds the three programs, the files the window program reads beside
# it and the README, and nothing else.
# cmake -DSOURCE=... -DBUILD=... -P package_contents.cmake
execute_process(COMMAND bash ${SOURCE}/scripts/package-windows ${BUILD} WORKING_DIRECTORY ${SOURCE}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "scripts/package-windows failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${BUILD}/tarvostudio-windows-x86_64.zip
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
string(REPLACE "\n" ";" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "(^$|/$)")
list(SORT entries)
set(expected
  "tarvostudio-windows-x86_64/Informations légales.txt"
  "tarvostudio-windows-x86_64/README.txt"
  "tarvostudio-windows-x86_64/info-picture.png"
  "tarvostudio-windows-x86_64/tarvo-cli.exe"
  "tarvostudio-windows-x86_64/tarvo-sim.exe"
  "tarvostudio-windows-x86_64/tarvostudio.exe")
if(NOT rc EQUAL 0 OR NOT entries STREQUAL expected)
  message(FATAL_ERROR "archive holds:\n  ${entries}\nexpected:\n  ${expected}")
endif()
# The programs go in stripped: the build's own carry their symbols.
foreach(program src/tarvo-cli.exe src/tarvo-sim.exe src/ui/tarvostudio.exe)
  get_filename_component(name ${program} NAME)
  file(SIZE ${BUILD}/${program} built)
  file(SIZE ${BUILD}/package/tarvostudio-windows-x86_64/${name} packed)
  if(NOT packed LESS built)
    message(FATAL_ERROR "${name} in the archive is not stripped (${packed} bytes, built ${built})")
  endif()
endforeach()
