# CTest samples.usage and bench.usage: each program answers --help with its
# usage line, and refuses an unknown option with a non-zero status, naming
# the option on standard error. Programs on the foundation's option parser
# show their help as its fatal report does (status 1); the others end with 0.
# -DPROGRAMS=<program paths, "," between them> -DDATA=<catalogue directory>
string(REPLACE "," ";" PROGRAMS "${PROGRAMS}")
set(failed "")
foreach(p IN LISTS PROGRAMS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DATADIR=${DATA} LANGUAGE=english ${p} --help
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err INPUT_FILE /dev/null TIMEOUT 30)
  get_filename_component(name ${p} NAME)
  if(rc GREATER 1 OR rc LESS 0 OR NOT "${out}${err}" MATCHES "[Uu]sage: ${name}")
    string(APPEND failed "${p} --help (${rc}):\n${out}${err}\n")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DATADIR=${DATA} LANGUAGE=english ${p} --no-such-option
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err INPUT_FILE /dev/null TIMEOUT 30)
  if(rc EQUAL 0 OR NOT err MATCHES "--no-such-option")
    string(APPEND failed "${p} --no-such-option (${rc}):\n${out}${err}\n")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "${failed}")
endif()
