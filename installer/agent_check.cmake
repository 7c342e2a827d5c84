# Included by the installer and package scripts (cmake -P): what a release may carry as its agent.

# Stops the build unless `agent` is a file and not the agent simulator `simulator`: the same file,
# or one that carries the simulator's own texts (its scenario setting and the banner it prints on
# start), as a renamed or stripped copy would. `context` starts each message and `remedy` ends the
# refusal, naming what the build carries instead.
function(refuse_simulator_as_agent agent simulator context remedy)
  if(NOT EXISTS "${agent}" OR IS_DIRECTORY "${agent}")
    message(FATAL_ERROR "${context}: VEDIZ_AGENT_EXECUTABLE is no file: ${agent}")
  endif()
  file(STRINGS "${agent}" simulator_marks REGEX "AGENT_SIM_SCENARIO|simulated provider agent"
       LIMIT_COUNT 1)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${agent}" "${simulator}"
                  RESULT_VARIABLE differs OUTPUT_QUIET ERROR_QUIET)
  if(simulator_marks OR differs EQUAL 0)
    message(FATAL_ERROR "${context}: ${agent} is the agent simulator, not the provider agent. ${remedy}")
  endif()
endfunction()
