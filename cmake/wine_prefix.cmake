# Creates the wine prefix that the Windows tests run in, once: cmake -DWINE=... -DPREFIX=... -P
# A prefix made before the window settings below gets them on the next run.
set(settings_marker ${PREFIX}/tarvo-settings-1)
if(EXISTS ${PREFIX}/system.reg AND EXISTS ${settings_marker})
  return()
endif()
set(ENV{WINEPREFIX} ${PREFIX})
set(ENV{WINEDEBUG} -all)
# No Mono or Gecko installer dialogs: the tests are console programs.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
if(NOT EXISTS ${PREFIX}/system.reg)
  execute_process(COMMAND ${WINE} wineboot --init RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET TIMEOUT 300)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${PREFIX}/system.reg)
    message(FATAL_ERROR "wineboot could not create ${PREFIX} (${rc})")
  endif()
endif()

# Debian's wine does not find its own fonts, and without them and a "Microsoft Sans Serif" it
# draws the dialogs in DejaVu Sans, a pixel wider per character, so texts are cut. Tahoma gives
# the 6x13 dialog base units of Windows.
file(GLOB wine_fonts /usr/share/wine/fonts/*.ttf)
if(NOT wine_fonts)
  message(FATAL_ERROR "no fonts in /usr/share/wine/fonts: install fonts-wine (scripts/setup)")
endif()
set(font_dir ${PREFIX}/drive_c/windows/Fonts)
file(MAKE_DIRECTORY ${font_dir})
foreach(font IN LISTS wine_fonts)
  get_filename_component(font_name ${font} NAME)
  if(NOT EXISTS ${font_dir}/${font_name})
    file(CREATE_LINK ${font} ${font_dir}/${font_name} SYMBOLIC)
  endif()
endforeach()

# Without a virtual desktop wine leaves the title bars to an X window manager, which Xvfb does
# not have; and with these settings the window tests run several times faster.
set(values
  "HKCU\\Software\\Wine\\Fonts\\Replacements|Microsoft Sans Serif|Tahoma"
  "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes|Microsoft Sans Serif|Tahoma"
  "HKCU\\Software\\Wine\\Explorer|Desktop|Default"
  "HKCU\\Software\\Wine\\Explorer\\Desktops|Default|1280x1024")
foreach(entry IN LISTS values)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 key)
  list(GET parts 1 name)
  list(GET parts 2 data)
  execute_process(COMMAND ${WINE} reg add ${key} /v ${name} /t REG_SZ /d ${data} /f
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET TIMEOUT 120)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "wine reg add ${key} ${name} failed (${rc})")
  endif()
endforeach()
# The registry reaches its files when the wine server ends; the marker only after that.
get_filename_component(wine_dir ${WINE} DIRECTORY)
find_program(wineserver NAMES wineserver64 wineserver PATHS ${wine_dir} NO_DEFAULT_PATH)
if(NOT wineserver)
  find_program(wineserver wineserver REQUIRED)
endif()
execute_process(COMMAND ${wineserver} -w TIMEOUT 120)
file(TOUCH ${settings_marker})
