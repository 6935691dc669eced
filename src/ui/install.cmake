# Installation beside the programs: the desktop entry, which starts the window program in a
# working folder of its own through the launcher, the icon, the legal-information file and
# the info dialog's picture. Also tells the info dialog where the picture is in a build that
# is not installed.
set(tarvo_data_dir ${PROJECT_SOURCE_DIR}/data)
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/info_dialog.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS TARVO_DATA_DIR="${tarvo_data_dir}")

include(GNUInstallDirs)
install(PROGRAMS ${tarvo_data_dir}/tarvostudio-launcher DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${tarvo_data_dir}/man/tarvostudio.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES "${tarvo_data_dir}/Informations légales.txt" ${tarvo_data_dir}/info-picture.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvostudio)
install(FILES ${tarvo_data_dir}/tarvostudio.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${tarvo_data_dir}/tarvostudio-128.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps RENAME tarvostudio.png)
install(FILES ${tarvo_data_dir}/tarvostudio-48.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps RENAME tarvostudio.png)

# The entry names the launcher by its full path, known only once the prefix of this
# installation is (cmake --install --prefix may differ from the configured one).
install(CODE "
  set(launcher \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tarvostudio-launcher\")
  set(LAUNCHER \"\${launcher}\")
  configure_file(\"${tarvo_data_dir}/tarvostudio.desktop.in\"
    \"${CMAKE_CURRENT_BINARY_DIR}/tarvostudio.desktop\" @ONLY)
  file(INSTALL \"${CMAKE_CURRENT_BINARY_DIR}/tarvostudio.desktop\"
    DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
")
