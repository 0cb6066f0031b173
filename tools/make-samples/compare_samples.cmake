# The bundled samples are exactly what make-samples writes now: a change of the maker that was not
# followed by writing the samples again (or a sample edited by hand) fails here.
#   cmake -DMAKER=<make-samples> -DSAMPLES=<samples folder> -DOUT=<scratch folder> -P compare_samples.cmake
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${MAKER}" "${OUT}" RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "make-samples failed: ${made}")
endif()
file(GLOB written RELATIVE "${OUT}" "${OUT}/*")
file(GLOB bundled RELATIVE "${SAMPLES}" "${SAMPLES}/*")
list(SORT written)
list(SORT bundled)
if(NOT written STREQUAL bundled)
  message(FATAL_ERROR "make-samples writes ${written}; samples/ holds ${bundled}")
endif()
foreach(name IN LISTS written)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}/${name}" "${SAMPLES}/${name}"
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "samples/${name} is not what make-samples writes: run make-samples samples")
  endif()
endforeach()
