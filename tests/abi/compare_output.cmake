# Runs PROGRAM (on INPUT, when given) and fails unless its output equals
# EXPECTED byte for byte. The output is kept in memory, so that tests run side
# by side in the same folder do not share a file.
execute_process(COMMAND ${PROGRAM} ${INPUT}
  OUTPUT_VARIABLE actual
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${status}")
endif()
file(READ ${EXPECTED} expected)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "output differs from ${EXPECTED}:\n${actual}")
endif()
