# `cmake --install` into a fresh prefix puts in the files a Linux desktop looks for: the
# application entry, which is valid, names the tray category and the installed icon, and the icon.
# Run with -DBUILD_DIR=<build tree> -DPREFIX=<empty directory> -DID=<bundle identifier>.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  --component application RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

set(entry "${PREFIX}/share/applications/${ID}.desktop")
set(icon "${PREFIX}/share/icons/hicolor/scalable/apps/${ID}.svg")
foreach(file "${PREFIX}/bin/tavrin" "${entry}" "${icon}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

file(STRINGS "${entry}" lines)
foreach(expected "Type=Application" "Exec=tavrin" "Icon=${ID}")
  if(NOT expected IN_LIST lines)
    message(FATAL_ERROR "${entry} lacks ${expected}")
  endif()
endforeach()
list(FILTER lines INCLUDE REGEX "^Categories=")
if(NOT lines MATCHES "(=|;)TrayIcon;")
  message(FATAL_ERROR "${entry} does not name the tray category: ${lines}")
endif()

execute_process(COMMAND desktop-file-validate "${entry}" RESULT_VARIABLE status
  OUTPUT_VARIABLE report ERROR_VARIABLE report)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "desktop-file-validate (scripts/setup.sh installs it): ${status} ${report}")
endif()

file(READ "${icon}" svg LIMIT 200)
if(NOT svg MATCHES "^<svg ")
  message(FATAL_ERROR "${icon} is not an SVG image")
endif()
