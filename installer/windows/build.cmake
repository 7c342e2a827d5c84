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
  if(NOT EXISTS "${agent}" OR IS_DIRECTORY "${agent}")
    message(FATAL_ERROR "installer: VEDIZ_AGENT_EXECUTABLE is no file: ${agent}")
  endif()
  # The simulator's own texts: its scenario setting and the banner it prints on start.
  file(STRINGS "${agent}" simulator_marks REGEX "AGENT_SIM_SCENARIO|simulated provider agent"
       LIMIT_COUNT 1)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${agent}" "${SIMULATOR_EXE}"
                  RESULT_VARIABLE differs OUTPUT_QUIET ERROR_QUIET)
  if(simulator_marks OR differs EQUAL 0)
    message(FATAL_ERROR
      "installer: ${agent} is the agent simulator, not the provider agent. A release installer "
      "carries the real ferrule.exe; leave VEDIZ_AGENT_EXECUTABLE empty to build a demo installer.")
  endif()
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
