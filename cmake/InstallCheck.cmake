# CTest dbm.install: installs the build into a temporary prefix and checks
# what a user outside the tree meets there.
#  - The headers under include/ are exactly the list ZF_INSTALL_HEADERS
#    (cmake/Install.cmake), which is the include closure of its first
#    entries, and each compiles on its own from the installed tree.
#  - The data directory holds the system's own catalogues (one per
#    directory of catalogs/), its forms and the mark that keeps a user's
#    compilers from writing there, and nothing a user's tool wrote into the
#    build's data directory (a stray catalogue put there for the run).
#  - A copy of samples/omdbdemo builds against the installed headers and
#    libraries with pkg-config (omdb.pc, zxdb.pc) and with
#    find_package(Zephra) (tests/dbm/install), and each program answers
#    --help and, run without DATADIR but with ZEPHRA naming the prefix,
#    names an unreachable server with its text from the installed
#    catalogue (no ": Message not found.").
#  - The headers a program in C includes for the database interface
#    compile as C, and a C program over them builds with pkg-config for
#    each library and runs.
# -DBUILD=<build dir> -DSOURCE=<source dir> -DCXX=<compiler> -DCC=<C compiler>
# -DHEADERS=<list> -DENTRIES=<list> [-DFLAGS=<list>], each list with ","
# between its items: the installed headers, the entries whose closure they
# are, and compiler flags the build's libraries need (the sanitizers).
string(REPLACE "," ";" HEADERS "${HEADERS}")
string(REPLACE "," ";" ENTRIES "${ENTRIES}")
string(REPLACE "," ";" FLAGS "${FLAGS}")
string(RANDOM LENGTH 8 tag)
set(work "${BUILD}/install-check-${tag}")
set(prefix "${work}/prefix")

function(check_failed text)
  file(REMOVE_RECURSE ${work})
  message(FATAL_ERROR "${text}")
endfunction()

function(run_checked what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    check_failed("${what} failed (${rc}):\n${out}${err}")
  endif()
endfunction()

set(stray "${BUILD}/data/english/zfuser${tag}.msg")
file(WRITE ${stray} "a user's catalogue")
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
file(REMOVE ${stray})
if(NOT rc EQUAL 0)
  check_failed("cmake --install failed (${rc}):\n${out}${err}")
endif()

# Only the system's catalogues and forms.
file(GLOB catalog_dirs LIST_DIRECTORIES true RELATIVE ${SOURCE}/catalogs ${SOURCE}/catalogs/*)
set(expected_data .system-catalogues forms/schemaed.fmo forms/schren.fmo)
foreach(c IN LISTS catalog_dirs)
  file(GLOB sections ${SOURCE}/catalogs/${c}/*.txt)
  if(IS_DIRECTORY ${SOURCE}/catalogs/${c} AND sections)
    list(APPEND expected_data english/${c}.msg)
  endif()
endforeach()
list(SORT expected_data)
file(GLOB_RECURSE installed_data LIST_DIRECTORIES false RELATIVE ${prefix}/data ${prefix}/data/* ${prefix}/data/.*)
list(SORT installed_data)
if(NOT installed_data STREQUAL expected_data)
  check_failed("installed data:\n  ${installed_data}\nexpected:\n  ${expected_data}")
endif()

# Exactly the listed headers.
file(GLOB_RECURSE installed RELATIVE ${prefix}/include ${prefix}/include/*)
list(SORT installed)
set(expected ${HEADERS})
list(SORT expected)
if(NOT installed STREQUAL expected)
  check_failed("installed headers:\n  ${installed}\nexpected:\n  ${expected}")
endif()

# The list is the include closure of its entries in the source tree: no
# header is missing and none is there without being needed.
set(tu "")
foreach(h IN LISTS ENTRIES)
  string(APPEND tu "#include <${h}>\n")
endforeach()
file(WRITE ${work}/closure.cpp "${tu}")
run_checked("the include closure" ${CXX} -std=c++20 -M -I${SOURCE}/include ${work}/closure.cpp)
execute_process(COMMAND ${CXX} -std=c++20 -M -I${SOURCE}/include ${work}/closure.cpp OUTPUT_VARIABLE deps)
string(REGEX MATCHALL "${SOURCE}/include/[A-Za-z0-9_/]+\\.h" used "${deps}")
list(TRANSFORM used REPLACE "^${SOURCE}/include/" "")
list(REMOVE_DUPLICATES used)
list(SORT used)
if(NOT used STREQUAL expected)
  check_failed("the entries include:\n  ${used}\nthe list holds:\n  ${expected}")
endif()

# Each header alone, from the installed tree only.
foreach(h IN LISTS HEADERS)
  file(WRITE ${work}/one.cpp "#include <${h}>\n")
  run_checked("${h} on its own" ${CXX} -std=c++20 -fsyntax-only -I${prefix}/include ${work}/one.cpp)
endforeach()

file(COPY ${SOURCE}/samples/omdbdemo/omdbdemo.cpp DESTINATION ${work}/sample)
set(programs "")

# pkg-config, one program per library.
foreach(lib omdb zxdb)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
                          pkg-config --cflags --libs ${lib}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE flags ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    check_failed("pkg-config ${lib}: ${err}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run_checked("the sample with pkg-config ${lib}" ${CXX} -std=c++20 ${FLAGS} ${work}/sample/omdbdemo.cpp ${flags}
              -o ${work}/pc-${lib})
  list(APPEND programs ${work}/pc-${lib})
endforeach()

# A program in C: the interface's headers, and a call of each library.
file(WRITE ${work}/sample/useinterface.c
     "#include <stdio.h>\n#include <dbm/DbInterface.h>\n#include <zeph/Cursors.h>\n#include <zeph/Dict.h>\n"
     "#include <zeph/Proc.h>\n#include <zeph/Records.h>\n#include <zeph/SchemaDecl.h>\n"
     "int main(void) {\n  printf(\"library %d\\n\", (int)dbmsType());\n  return 0;\n}\n")
set(kind_omdb 1)
set(kind_zxdb 2)
foreach(lib omdb zxdb)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
                          pkg-config --cflags --libs ${lib}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run_checked("a C program with pkg-config ${lib}" ${CC} -Wall -Wextra -pedantic -Werror ${FLAGS}
              ${work}/sample/useinterface.c ${flags} -o ${work}/c-${lib})
  execute_process(COMMAND ${work}/c-${lib} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "library ${kind_${lib}}\n")
    check_failed("the C program with ${lib} (${rc}): ${out}${err}")
  endif()
endforeach()

# find_package(Zephra).
string(REPLACE ";" " " flagText "${FLAGS}")
run_checked("configuring the outside project" ${CMAKE_COMMAND} -S ${SOURCE}/tests/dbm/install -B ${work}/project
            -G Ninja -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
            -DCMAKE_CXX_FLAGS=${flagText} -DCMAKE_EXE_LINKER_FLAGS=${flagText}
            -DOMDBDEMO_SOURCE=${work}/sample/omdbdemo.cpp)
run_checked("building the outside project" ${CMAKE_COMMAND} --build ${work}/project)
list(APPEND programs ${work}/project/omdbdemo-omdb ${work}/project/omdbdemo-zxdb)

foreach(p IN LISTS programs)
  execute_process(COMMAND ${p} --help RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^usage: omdbdemo")
    check_failed("${p} --help (${rc}):\n${out}${err}")
  endif()
endforeach()
foreach(p ${work}/pc-omdb ${work}/project/omdbdemo-omdb ${prefix}/bin/omdbdemo)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DATADIR ZEPHRA=${prefix} OMBREL=${prefix}/none
                          ${p} none/shop
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 1 OR NOT err MATCHES "error number 2: the database server none has no configuration file"
     OR "${out}${err}" MATCHES "Message not found")
    check_failed("${p} on an unknown server (${rc}):\n${out}${err}")
  endif()
endforeach()
file(REMOVE_RECURSE ${work})
