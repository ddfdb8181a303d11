# CTest samples.usage and bench.usage: each program answers --help with its
# usage line, and refuses an unknown option with a non-zero status, naming
# the option on standard error. Programs on the foundation's option parser
# show their help as its fatal report does (status 1); the others end with 0.
# A program that takes a fixed set of operands refuses a command line with
# one too many (or one it cannot read) with its usage line and a non-zero
# status, before it opens a screen or a server.
# -DPROGRAMS=<program paths, "," between them> -DDATA=<catalogue directory>
string(REPLACE "," ";" PROGRAMS "${PROGRAMS}")
set(failed "")

# A wrong command line of each program that has one, its words separated
# by ";".
set(wrong_wintest "lines.txt;extra")
set(wrong_textrt "show;a;b")
set(wrong_widgetdemo "files;/tmp;extra")
set(wrong_omdbdemo "a/b;c/d")
set(wrong_storagebench "1000;2000")
set(wrong_zxdbbench "many")
set(wrong_omdbbench "1000;2000")
set(wrong_qenginebench "--inserts;extra")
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
  if(DEFINED wrong_${name})
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DATADIR=${DATA} LANGUAGE=english ${p} ${wrong_${name}}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err INPUT_FILE /dev/null TIMEOUT 30)
    if(rc EQUAL 0 OR NOT rc MATCHES "^[0-9]+$" OR NOT err MATCHES "[Uu]sage: ${name}")
      string(APPEND failed "${p} ${wrong_${name}} (${rc}):\n${out}${err}\n")
    endif()
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "${failed}")
endif()
