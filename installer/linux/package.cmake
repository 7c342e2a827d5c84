# Builds one Debian package at build time (cmake -P), after checking what goes in the agent's
# place:
#
#   CPACK, CONFIG    cpack and the configuration installer/linux/CMakeLists.txt wrote
#   EDITION          user (vediz), demo (vediz-demo), server (quillon-server) or server-demo
#                    (quillon-server-demo)
#   AGENT_EXE        the real ferrule for vediz or quillon-server, or empty for none
#   SIMULATOR_EXE    the agent simulator, which only the demo carries
#
# The simulator never goes into vediz or quillon-server: an agent that is the simulator, or
# carries its marks, is refused.
include(${CMAKE_CURRENT_LIST_DIR}/../agent_check.cmake)

foreach(input CPACK CONFIG EDITION SIMULATOR_EXE)
  if(NOT DEFINED ${input} OR "${${input}}" STREQUAL "")
    message(FATAL_ERROR "linux package: ${input} is not set")
  endif()
endforeach()

if(EDITION STREQUAL "user" AND NOT "${AGENT_EXE}" STREQUAL "")
  refuse_simulator_as_agent("${AGENT_EXE}" "${SIMULATOR_EXE}" "linux package"
    "The package vediz carries the real ferrule or none; the simulator goes only into linux-demo-package.")
elseif(EDITION STREQUAL "server" AND NOT "${AGENT_EXE}" STREQUAL "")
  refuse_simulator_as_agent("${AGENT_EXE}" "${SIMULATOR_EXE}" "linux server package"
    "The package quillon-server carries the real ferrule or none; the simulator goes only into linux-server-demo-package.")
endif()

execute_process(COMMAND "${CPACK}" -G DEB --config "${CONFIG}" -D "VEDIZ_PACKAGE_EDITION=${EDITION}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "linux package: cpack failed (${result})")
endif()
