# Installation and the update archive. `cmake --install <build> --prefix <dir>` makes <dir> an
# installation that the update framework can replace as a whole: <dir>/bin/<app> with
# <dir>/bin/Info.json beside it, and the files a Linux desktop looks for under <dir>/share: the
# application entry for its menus and autostart, and the application icon, both named by the
# bundle identifier. `cpack` (in the build directory) packs that tree as the update
# archive, Tavrin-<version>-<build>.tar.gz, with its entries relative to the prefix.

# tavrin_install_application(TARGET DESKTOP_ENTRY <file.desktop.in> ICON <file.svg>)
# Installs the application `target`, its information dictionary, its desktop entry (configured:
# @TAVRIN_BUNDLE_IDENTIFIER@ names the icon) and its scalable icon.
function(tavrin_install_application target)
  cmake_parse_arguments(ARG "" "DESKTOP_ENTRY;ICON" "" ${ARGN})
  tavrin_info_dictionary_beside(${target})
  install(TARGETS ${target} RUNTIME DESTINATION bin COMPONENT application)
  install(FILES "$<TARGET_FILE_DIR:${target}>/Info.json" DESTINATION bin COMPONENT application)
  set(entry "${CMAKE_CURRENT_BINARY_DIR}/${TAVRIN_BUNDLE_IDENTIFIER}.desktop")
  configure_file(${ARG_DESKTOP_ENTRY} ${entry} @ONLY)
  install(FILES ${entry} DESTINATION share/applications COMPONENT application)
  install(FILES ${ARG_ICON} DESTINATION share/icons/hicolor/scalable/apps
    RENAME ${TAVRIN_BUNDLE_IDENTIFIER}.svg COMPONENT application)
endfunction()

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME Tavrin)
set(CPACK_PACKAGE_FILE_NAME "Tavrin-${PROJECT_VERSION}-${TAVRIN_BUILD_NUMBER}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_COMPONENTS_ALL application)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)
