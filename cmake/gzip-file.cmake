# Compresses IN into OUT the way Debian wants it: best compression, and neither the name nor
# the time of IN in the output, so that the same input always gives the same bytes.
#   cmake -DGZIP=gzip -DIN=tavro.1 -DOUT=tavro.1.gz -P gzip-file.cmake
execute_process(COMMAND ${GZIP} -9n -c ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "${GZIP} -9n ${IN} failed: ${status}")
endif()
