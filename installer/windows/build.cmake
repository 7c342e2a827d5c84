# Builds the installer at build time (cmake -P), choosing its edition from the agent it is given:
#
#   MAKENSIS, SCRIPT, SETTINGS   makensis, vediz.nsi and the generated identity
#   APP_EXE, LOADER_DLL          the app and the WebView2 loader
#   AGENT_EXE                    the real ferrule.exe for a release; empty for a demo
#   SIMULATOR_EXE                the agent simulator, which a demo carries
#   OUTPUT_DIR, VERSION
#
# A release installer is named vediz-desktop-<version>-setup.exe, a demo one
# vediz-desktop-<version>-demo-setup.exe. The simulator never goes into a release-named installer:
# an agent that is the simulator, or carries its marks, is refused.
include(${CMAKE_CURRENT_LIST_DIR}/../agent_check.cmake)

foreach(input MAKENSIS SCRIPT SETTINGS APP_EXE LOADER_DLL SIMULATOR_EXE OUTPUT_DIR VERSION)
  if(NOT DEFINED ${input} OR "${${input}}" STREQUAL "")
    message(FATAL_ERROR "installer: ${input} is not set")
  endif()
endforeach()

if("${AGENT_EXE}" STREQUAL "")
  set(edition demo)
  set(agent "${SIMULATOR_EXE}")
  set(installer "${OUTPUT_DIR}/vediz-desktop-${VERSION}-demo-setup.exe")
else()
  set(edition release)
  set(agent "${AGENT_EXE}")
  set(installer "${OUTPUT_DIR}/vediz-desktop-${VERSION}-setup.exe")
  refuse_simulator_as_agent("${agent}" "${SIMULATOR_EXE}" "installer"
    "A release installer carries the real ferrule.exe; leave VEDIZ_AGENT_EXECUTABLE empty to build a demo installer.")
endif()

foreach(file IN ITEMS "${APP_EXE}" "${agent}" "${LOADER_DLL}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "installer: missing input ${file}")
  endif()
endforeach()

file(MAKE_DIRECTORY "${OUTPUT_DIR}")
execute_process(
  COMMAND "${MAKENSIS}" -V2 -WX -INPUTCHARSET UTF8 -NOCD
          "-DSETTINGS=${SETTINGS}" "-DEDITION=${edition}" "-DAPP_EXE=${APP_EXE}"
          "-DAGENT_EXE=${agent}" "-DLOADER_DLL=${LOADER_DLL}" "-DOUTFILE=${installer}"
          "${SCRIPT}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${installer}")
  message(FATAL_ERROR "installer: makensis failed (${result})")
endif()
message(STATUS "installer (${edition}): ${installer}")
