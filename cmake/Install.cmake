# The installed layout: `cmake --install` puts the programs in bin/, the
# shared libraries they load in lib/ and the message catalogues and national
# settings in data/<language>/ under the prefix. For programs built outside
# the tree it adds the headers they build against (ZF_INSTALL_HEADERS), the
# foundation archive they link after the shared libraries, a pkg-config file
# for each database library (lib/pkgconfig/omdb.pc, zxdb.pc) and a CMake
# package (lib/cmake/Zephra: find_package(Zephra), Zephra::omdb and
# Zephra::zxdb). The prefix defaults to the
# built-in default of ZEPHRA, where the programs look for data/ when DATADIR
# is not set, so an installed program finds its texts with nothing set; an
# installation elsewhere needs ZEPHRA set to its prefix. Installed programs
# find the libraries through their run path ($ORIGIN/../lib).
#
# Included last by the top-level CMakeLists.txt, when every program has
# joined the global property ZF_PROGRAMS.

get_property(zf_programs GLOBAL PROPERTY ZF_PROGRAMS)
foreach(p IN LISTS zf_programs)
  if(TARGET ${p})
    set_target_properties(${p} PROPERTIES INSTALL_RPATH "\$ORIGIN/../lib")
    install(TARGETS ${p} RUNTIME DESTINATION bin)
  endif()
endforeach()

foreach(lib zeph_s zxdb_s omdb_s)
  if(TARGET ${lib})
    install(TARGETS ${lib} LIBRARY DESTINATION lib)
  endif()
endforeach()

install(DIRECTORY ${ZF_DATA_DIR}/ DESTINATION data)

# The headers a program on the database interface builds against: the
# interface itself, the run-time layer's plain functions on records, cursors,
# the dictionary, keys and the process, and the foundation's client
# connection (a request such as Stop on the server object) and catalogue
# lookup (ZF_INSTALL_HEADER_ENTRIES), with exactly the headers these include. CTest dbm.install checks
# that the list is that closure and that each header compiles on its own
# from the installed tree.
set(ZF_INSTALL_HEADER_ENTRIES
    dbm/DbDescr.h
    dbm/DbInterface.h
    zeph/Cursors.h
    zeph/Dict.h
    zeph/Keys.h
    zeph/Proc.h
    zeph/Records.h
    zfound/DbConnection.h
    zfound/MsgHeader.h
    zfound/MsgTable.h
    CACHE INTERNAL "")
set(ZF_INSTALL_HEADERS
    ${ZF_INSTALL_HEADER_ENTRIES}
    # included by the entries above
    zfound/AnyValue.h
    zfound/ClientObject.h
    zfound/Connection.h
    zfound/Date.h
    zfound/Format.h
    zfound/Message.h
    zfound/Num.h
    zfound/Report.h
    zfound/Resource.h
    zfound/String.h
    zfound/SubString.h
    zfound/Time.h
    zfound/TimeStamp.h
    CACHE INTERNAL "")
foreach(h IN LISTS ZF_INSTALL_HEADERS)
  get_filename_component(sub ${h} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/include/${h} DESTINATION include/${sub})
endforeach()

if(TARGET zfound)
  install(TARGETS zfound ARCHIVE DESTINATION lib)
endif()
foreach(pc omdb zxdb)
  if(TARGET ${pc}_s)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/package/${pc}.pc.in ${CMAKE_BINARY_DIR}/package/${pc}.pc @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/package/${pc}.pc DESTINATION lib/pkgconfig)
  endif()
endforeach()
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/ZephraConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/package/ZephraConfig.cmake
              ${CMAKE_BINARY_DIR}/package/ZephraConfigVersion.cmake DESTINATION lib/cmake/Zephra)
