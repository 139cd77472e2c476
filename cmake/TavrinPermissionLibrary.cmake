# tavrin_permission_library_beside(TARGET VARIANT)
# Puts the simulated permission library at <directory of TARGET>/TCC.framework/TCC, where the
# application looks for it. VARIANT: full, no-preflight or no-request (the library lacks that
# function), or missing (nothing is put there, and a stale one is removed).
function(tavrin_permission_library_beside target variant)
  set(dir "$<TARGET_FILE_DIR:${target}>/TCC.framework")
  if(variant STREQUAL "missing")
    add_custom_command(TARGET ${target} POST_BUILD COMMAND ${CMAKE_COMMAND} -E rm -rf "${dir}")
  elseif(variant MATCHES "^(full|no-preflight|no-request)$")
    string(REPLACE "-" "_" id "${variant}")
    add_dependencies(${target} tavrin_tcc_${id})
    # A link, so a rebuilt library is seen without relinking the executable.
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
      COMMAND ${CMAKE_COMMAND} -E rm -f "${dir}/TCC"
      COMMAND ${CMAKE_COMMAND} -E create_symlink "$<TARGET_FILE:tavrin_tcc_${id}>" "${dir}/TCC")
  else()
    message(FATAL_ERROR "Unknown permission library variant '${variant}' for ${target}")
  endif()
endfunction()
