# CTest tools.usage, samples.usage and bench.usage: each program answers
# --help and -? with its usage on standard output and status 0, with neither
# standard input nor output a terminal (help is an answer, never a refusal,
# and never needs a screen). With -DREFUSALS=ON each program also refuses an
# unknown option with a non-zero status, naming the option on standard
# error (with the usage, or where it is), before it opens a screen or a
# server, and a program that takes a fixed set of operands refuses a
# command line with one too many (or one it cannot read) with its usage
# line and a non-zero status.
# -DPROGRAMS=<program paths, "," between them> -DDATA=<catalogue directory>
# [-DREFUSALS=ON]
string(REPLACE "," ";" PROGRAMS "${PROGRAMS}")
set(failed "")

# A wrong command line of each program that has one, its words separated
# by ";".
set(wrong_wintest "lines.txt;extra")
set(wrong_textrt "show;a;b")
set(wrong_widgetdemo "files;/tmp;extra")
set(wrong_omdbdemo "a/b;c/d")
set(wrong_formdemo "a;b")
set(wrong_storagebench "1000;2000")
set(wrong_zxdbbench "many")
set(wrong_omdbbench "1000;2000")
set(wrong_qenginebench "--inserts;extra")
foreach(p IN LISTS PROGRAMS)
  get_filename_component(name ${p} NAME)
  foreach(ask --help -?)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DATADIR=${DATA} LANGUAGE=english ${p} ${ask}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err INPUT_FILE /dev/null TIMEOUT 30)
    # The windowed programs keep their Spanish texts ("Uso:"); a usage may
    # show two programs built from one source (qengine, qengine-local).
    if(NOT rc EQUAL 0 OR NOT out MATCHES "(^|\n)([Uu]sage|Uso): " OR NOT out MATCHES "(^|[ \n])${name}[ \n]")
      string(APPEND failed "${p} ${ask} (${rc}):\n${out}${err}\n")
    endif()
  endforeach()
  if(NOT REFUSALS)
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DATADIR=${DATA} LANGUAGE=english ${p} --no-such-option
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err INPUT_FILE /dev/null TIMEOUT 30)
  if(rc EQUAL 0 OR NOT err MATCHES "--no-such-option" OR NOT err MATCHES "([Uu]sage|Uso): |--help")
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
