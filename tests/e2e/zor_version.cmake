# brindlemor-zor --version prints exactly its version line and exits 0.
execute_process(COMMAND ${ZOR} --version RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "--version exited ${status}: ${err}")
endif()
if(NOT out STREQUAL "brindlemor-zor 0.1.0\n")
  message(FATAL_ERROR "--version printed '${out}'")
endif()
