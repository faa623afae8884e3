# Runs PROGRAM on INPUT and fails unless its output equals EXPECTED byte for byte.
execute_process(COMMAND ${PROGRAM} ${INPUT}
  OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/actual.out
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${CMAKE_CURRENT_BINARY_DIR}/actual.out ${EXPECTED}
  RESULT_VARIABLE differs)
if(differs)
  file(READ ${CMAKE_CURRENT_BINARY_DIR}/actual.out actual)
  message(FATAL_ERROR "output differs from ${EXPECTED}:\n${actual}")
endif()
