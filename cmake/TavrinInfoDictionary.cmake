# The application's information dictionary (Info.json), generated from the project version and
# the update settings below. The feed address and signing key come only from these settings:
# left empty, the dictionary has no update keys and the application reports updates unavailable.
set(TAVRIN_UPDATE_FEED_URL "" CACHE STRING "Address of the update feed (https)")
set(TAVRIN_UPDATE_PUBLIC_KEY "" CACHE STRING "Base64 Ed25519 public key that signs updates")
set(TAVRIN_UPDATE_CHANNEL "stable" CACHE STRING "Update channel: stable or beta")
set(TAVRIN_SUPPORT_URL "" CACHE STRING
    "Support page that the panel's Support button opens; empty (the default) disables the button")
option(TAVRIN_UPDATE_ALLOW_INSECURE_LOCALHOST "Allow an http feed on localhost (development)" OFF)

# The build number that clients compare ("CFBundleVersion"): a positive integer that every release
# raises. Left empty, it grows with the version: major, minor and patch in 3-digit groups.
set(TAVRIN_BUILD_NUMBER "" CACHE STRING
    "Build number of this build; empty: derived from TAVRIN_VERSION")
if(TAVRIN_BUILD_NUMBER STREQUAL "")
  if(PROJECT_VERSION_MINOR GREATER 999 OR PROJECT_VERSION_PATCH GREATER 999)
    message(FATAL_ERROR "TAVRIN_VERSION ${PROJECT_VERSION}: minor and patch above 999 need "
                        "TAVRIN_BUILD_NUMBER")
  endif()
  math(EXPR TAVRIN_BUILD_NUMBER
       "${PROJECT_VERSION_MAJOR} * 1000000 + ${PROJECT_VERSION_MINOR} * 1000 + ${PROJECT_VERSION_PATCH}")
elseif(NOT TAVRIN_BUILD_NUMBER MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "TAVRIN_BUILD_NUMBER must be a positive integer: ${TAVRIN_BUILD_NUMBER}")
endif()

function(_tavrin_json_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(_tavrin_info_dictionary out)
  set(info "{}")
  foreach(entry
      "CFBundleIdentifier=${TAVRIN_BUNDLE_IDENTIFIER}"
      "CFBundleShortVersionString=${PROJECT_VERSION}"
      "CFBundleVersion=${TAVRIN_BUILD_NUMBER}"
      "AppUpdateChannel=${TAVRIN_UPDATE_CHANNEL}"
      "FreshetFeedURL=${TAVRIN_UPDATE_FEED_URL}"
      "FreshetPublicKey=${TAVRIN_UPDATE_PUBLIC_KEY}"
      "TavrinSupportURL=${TAVRIN_SUPPORT_URL}")
    string(FIND "${entry}" "=" split)
    string(SUBSTRING "${entry}" 0 ${split} key)
    math(EXPR split "${split} + 1")
    string(SUBSTRING "${entry}" ${split} -1 value)
    if(NOT value STREQUAL "")
      _tavrin_json_string(value "${value}")
      string(JSON info SET "${info}" "${key}" "${value}")
    endif()
  endforeach()
  if(TAVRIN_UPDATE_ALLOW_INSECURE_LOCALHOST)
    string(JSON info SET "${info}" "AppUpdateAllowInsecureLocalhost" "true")
  endif()
  set(${out} "${info}" PARENT_SCOPE)
endfunction()

# Writes the dictionary to `path` at configure time.
function(tavrin_write_info_dictionary path)
  _tavrin_info_dictionary(info)
  file(WRITE "${path}" "${info}\n")
endfunction()

# Puts Info.json beside the executable `target`, where the main bundle looks for it.
function(tavrin_info_dictionary_beside target)
  _tavrin_info_dictionary(info)
  file(GENERATE OUTPUT "$<TARGET_FILE_DIR:${target}>/Info.json" CONTENT "${info}\n")
endfunction()
