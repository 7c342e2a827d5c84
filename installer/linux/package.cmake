# Builds one Debian package at build time (cmake -P), after checking what goes in the agent's
# place:
#
#   CPACK, CONFIG    cpack and the configuration installer/linux/CMakeLists.txt wrote
#   EDITION          user (vediz) or demo (vediz-demo)
#   AGENT_EXE        the real ferrule for the user package, or empty for none
#   SIMULATOR_EXE    the agent simulator, which only the demo carries
#
# The simulator never goes into vediz: an agent that is the simulator, or carries its marks, is
# refused.
foreach(input CPACK CONFIG EDITION SIMULATOR_EXE)
  if(NOT DEFINED ${input} OR "${${input}}" STREQUAL "")
    message(FATAL_ERROR "linux package: ${input} is not set")
  endif()
endforeach()

if(EDITION STREQUAL "user" AND NOT "${AGENT_EXE}" STREQUAL "")
  if(NOT EXISTS "${AGENT_EXE}" OR IS_DIRECTORY "${AGENT_EXE}")
    message(FATAL_ERROR "linux package: VEDIZ_AGENT_EXECUTABLE is no file: ${AGENT_EXE}")
  endif()
  # The simulator's own texts: its scenario setting and the banner it prints on start.
  file(STRINGS "${AGENT_EXE}" simulator_marks REGEX "AGENT_SIM_SCENARIO|simulated provider agent"
       LIMIT_COUNT 1)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${AGENT_EXE}" "${SIMULATOR_EXE}"
                  RESULT_VARIABLE differs OUTPUT_QUIET ERROR_QUIET)
  if(simulator_marks OR differs EQUAL 0)
    message(FATAL_ERROR
      "linux package: ${AGENT_EXE} is the agent simulator, not the provider agent. The package "
      "vediz carries the real ferrule or none; the simulator goes only into linux-demo-package.")
  endif()
endif()

execute_process(COMMAND "${CPACK}" -G DEB --config "${CONFIG}" -D "VEDIZ_PACKAGE_EDITION=${EDITION}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "linux package: cpack failed (${result})")
endif()
