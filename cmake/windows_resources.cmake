# Executable resources of a Windows program, compiled with windres: the version record, the
# application icon and the manifest (dependency on Common Controls 6, long-path awareness).
#
#   ambrel_windows_resources(TARGET
#     DESCRIPTION "text"            FileDescription
#     PRODUCT_NAME name             ProductName
#     ICON path/to/file.ico         application icon (group 1)
#     [VERSION 2.0.0]               FileVersion and ProductVersion (default: the project's)
#     [ORIGINAL_FILENAME name.exe]) OriginalFilename (default: the target's output name)
#
# Does nothing when not building for Windows.
function(ambrel_windows_resources target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(R "" "DESCRIPTION;PRODUCT_NAME;ICON;VERSION;ORIGINAL_FILENAME" "" ${ARGN})
  foreach(required DESCRIPTION PRODUCT_NAME ICON)
    if(NOT R_${required})
      message(FATAL_ERROR "ambrel_windows_resources(${target}): ${required} is missing")
    endif()
  endforeach()
  if(NOT R_VERSION)
    set(R_VERSION ${PROJECT_VERSION})
  endif()
  if(NOT R_ORIGINAL_FILENAME)
    set(R_ORIGINAL_FILENAME ${target}${CMAKE_EXECUTABLE_SUFFIX})
  endif()
  if(NOT R_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "ambrel_windows_resources(${target}): VERSION must be N.N.N")
  endif()
  # Resource scripts take a doubled quote for a quote.
  foreach(text DESCRIPTION PRODUCT_NAME ORIGINAL_FILENAME)
    string(REPLACE "\"" "\"\"" R_${text} "${R_${text}}")
  endforeach()

  enable_language(RC)
  set(resource_target ${target})
  set(resource_description "${R_DESCRIPTION}")
  set(resource_product_name "${R_PRODUCT_NAME}")
  set(resource_original_filename "${R_ORIGINAL_FILENAME}")
  set(resource_version ${R_VERSION})
  string(REPLACE "." "," resource_version_commas "${R_VERSION},0")
  get_filename_component(resource_icon "${R_ICON}" ABSOLUTE)
  set(resource_manifest "${AMBREL_WINDOWS_RESOURCE_DIR}/application.manifest")
  set(rc_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc")
  configure_file("${AMBREL_WINDOWS_RESOURCE_DIR}/resources.rc.in" "${rc_file}" @ONLY)
  target_sources(${target} PRIVATE "${rc_file}")
  # windres does not see the icon and manifest as dependencies of the script.
  set_property(SOURCE "${rc_file}" APPEND PROPERTY OBJECT_DEPENDS
               "${resource_icon}" "${resource_manifest}")
endfunction()
set(AMBREL_WINDOWS_RESOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/windows")
