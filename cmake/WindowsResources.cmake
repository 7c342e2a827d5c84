# The Windows executable's own resources: the version block Explorer shows under Properties,
# the icon group shortcuts and the taskbar use, and the application manifest. The default window
# icon stays the compiled-in 32 x 32 image of the packaged settings.

# Resource scripts are compiled by the toolchain's windres; the language is enabled here, at the
# top, because every target that links resources lies below.
enable_language(RC)

set(VEDIZ_PRODUCT_NAME "霁川 Vediz 桌面端")
set(VEDIZ_COMPANY_NAME "brindle")
set(VEDIZ_WINDOWS_ICON_FILE ${CMAKE_SOURCE_DIR}/assets/icons/icon.ico)
set(VEDIZ_WINDOWS_MANIFEST_FILE ${CMAKE_SOURCE_DIR}/assets/windows/quillon.manifest)

# Compiles the resource script for <target> (its name is the InternalName and, with ".exe",
# the OriginalFilename) and links it in. windres is the toolchain's CMAKE_RC_COMPILER.
function(vediz_add_windows_resources target)
  if(NOT WIN32)
    message(FATAL_ERROR "vediz_add_windows_resources(${target}): Windows builds only")
  endif()
  set(_version "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH}")
  if(PROJECT_VERSION_TWEAK STREQUAL "")
    string(APPEND _version ",0")
  else()
    string(APPEND _version ",${PROJECT_VERSION_TWEAK}")
  endif()
  set(VEDIZ_RC_VERSION_COMMAS "${_version}")
  set(VEDIZ_RC_INTERNAL_NAME "${target}")
  set(VEDIZ_RC_ICON_FILE "${VEDIZ_WINDOWS_ICON_FILE}")
  set(VEDIZ_RC_MANIFEST_FILE "${VEDIZ_WINDOWS_MANIFEST_FILE}")
  set(_script ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources/executable.rc)
  configure_file(${CMAKE_SOURCE_DIR}/assets/windows/executable.rc.in ${_script} @ONLY)
  target_sources(${target} PRIVATE ${_script})
  # windres does not report the files a script pulls in, so name them for rebuilds.
  set_source_files_properties(${_script} PROPERTIES OBJECT_DEPENDS
    "${VEDIZ_WINDOWS_ICON_FILE};${VEDIZ_WINDOWS_MANIFEST_FILE}")
endfunction()
