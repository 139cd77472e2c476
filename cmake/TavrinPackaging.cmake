# Installation and the update archive. `cmake --install <build> --prefix <dir>` makes <dir> an
# installation that the update framework can replace as a whole: <dir>/bin/<app> with
# <dir>/bin/Info.json beside it. `cpack` (in the build directory) packs that tree as the update
# archive, Tavrin-<version>-<build>.tar.gz, with its entries relative to the prefix.

# Installs the application `target` and its information dictionary.
function(tavrin_install_application target)
  tavrin_info_dictionary_beside(${target})
  install(TARGETS ${target} RUNTIME DESTINATION bin COMPONENT application)
  install(FILES "$<TARGET_FILE_DIR:${target}>/Info.json" DESTINATION bin COMPONENT application)
endfunction()

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME Tavrin)
set(CPACK_PACKAGE_FILE_NAME "Tavrin-${PROJECT_VERSION}-${TAVRIN_BUILD_NUMBER}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_COMPONENTS_ALL application)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)
