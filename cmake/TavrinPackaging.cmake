# Installation and the update archive. `cmake --install <build> --prefix <dir> --strip` makes <dir>
# an installation that the update framework can replace as a whole: <dir>/bin/<app> with
# <dir>/bin/Info.json beside it, and the files a Linux desktop looks for under <dir>/share: the
# application entry for its menus and autostart, and the application icon, both named by the
# bundle identifier. `cpack` (in the build directory) packs that tree, stripped, as
# the update archive, Tavrin-<version>-<build>.tar.gz, with its entries relative to the prefix,
# and the debug information that stripping removes as Tavrin-<version>-<build>-debug.tar.gz.

# Keeps the debug information of the installed `target` (installed to `destination`) for the
# publisher: every user downloads the update archive, which carries the stripped file only. The
# debug file sits beside the built one, which names it (.gnu_debuglink), so that a debugger finds
# it when the debug archive is unpacked over an installation.
function(tavrin_install_debug_information target destination)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_OBJCOPY}" --only-keep-debug "$<TARGET_FILE:${target}>"
            "$<TARGET_FILE:${target}>.debug"
    COMMAND "${CMAKE_OBJCOPY}" "--add-gnu-debuglink=$<TARGET_FILE:${target}>.debug"
            "$<TARGET_FILE:${target}>"
    VERBATIM)
  install(FILES "$<TARGET_FILE:${target}>.debug" DESTINATION ${destination} COMPONENT debug
          EXCLUDE_FROM_ALL)
endfunction()

# Installs the shared library `target` to `destination`.
function(tavrin_install_library target destination)
  install(TARGETS ${target} LIBRARY DESTINATION ${destination} COMPONENT application)
  tavrin_install_debug_information(${target} ${destination})
endfunction()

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
  tavrin_install_debug_information(${target} bin)
endfunction()

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME Tavrin)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL application debug)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_APPLICATION_FILE_NAME "Tavrin-${PROJECT_VERSION}-${TAVRIN_BUILD_NUMBER}")
set(CPACK_ARCHIVE_DEBUG_FILE_NAME "Tavrin-${PROJECT_VERSION}-${TAVRIN_BUILD_NUMBER}-debug")
include(CPack)
