# The deployment settings live in one file shared with the page build; the native side
# gets them as compile-time constants generated from it. A build may point at another file
# (the demo build talks to the platform simulator on loopback).
set(VEDIZ_DEPLOYMENT_FILE ${CMAKE_SOURCE_DIR}/assets/deployment.json
    CACHE FILEPATH "Deployment settings file shared by the native and the page builds")
get_filename_component(VEDIZ_DEPLOYMENT_FILE "${VEDIZ_DEPLOYMENT_FILE}" ABSOLUTE
                       BASE_DIR ${CMAKE_SOURCE_DIR})
if(NOT EXISTS ${VEDIZ_DEPLOYMENT_FILE})
  message(FATAL_ERROR "VEDIZ_DEPLOYMENT_FILE: no such file: ${VEDIZ_DEPLOYMENT_FILE}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VEDIZ_DEPLOYMENT_FILE})
file(READ ${VEDIZ_DEPLOYMENT_FILE} _vediz_deployment_json)

foreach(_key applicationIdentifier providerApiBaseUrl relayWebSocketUrl gatewayBaseUrl
             downloadsPageUrl apiKeyPrefix)
  string(JSON _value ERROR_VARIABLE _error GET "${_vediz_deployment_json}" ${_key})
  if(_error)
    message(FATAL_ERROR "${VEDIZ_DEPLOYMENT_FILE}: ${_error}")
  endif()
  string(TOUPPER ${_key} _upper)
  set(VEDIZ_DEPLOYMENT_${_upper} "${_value}")
endforeach()

set(VEDIZ_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/deployment_settings.h.in
               ${VEDIZ_GENERATED_INCLUDE_DIR}/deployment_settings.h @ONLY)
