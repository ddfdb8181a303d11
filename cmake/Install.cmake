# The installed layout: `cmake --install` puts the programs in bin/, the
# shared libraries they load in lib/, the system's own message catalogues in
# data/<language>/ and its compiled forms in data/forms/ under the prefix
# (only those the build makes from catalogs/ and the forms' sources: a
# catalogue a user's compiler wrote is never shipped). For programs built
# outside the tree it adds the headers they build against
# (ZF_INSTALL_HEADERS), among them those the compilers' generated
# declarations name, the foundation archive they link after the shared
# libraries, a pkg-config file for each database library
# (lib/pkgconfig/omdb.pc, zxdb.pc), a CMake package (lib/cmake/Zephra:
# find_package(Zephra), Zephra::omdb and Zephra::zxdb) and, where Java is
# found, the jar that formc's Java classes compile against
# (lib/java/zephforms.jar). The prefix defaults to the built-in default of
# ZEPHRA, where the programs look for data/ when DATADIR is not set, so an
# installed program finds its texts with nothing set; an installation
# elsewhere needs ZEPHRA set to its prefix. Installed programs find the
# libraries through their run path ($ORIGIN/../lib).
#
# The target `installable` builds everything the installation copies, so
# that `cmake --build build --target installable` then `cmake --install
# build` works on a build directory that made only part of the tree (the
# quick start's). CTest docs.newcomer checks that every file the install
# rules copy from the build is made by it.
#
# Included last by the top-level CMakeLists.txt, when every program has
# joined the global property ZF_PROGRAMS.

set(zf_installed_targets "")
get_property(zf_programs GLOBAL PROPERTY ZF_PROGRAMS)
foreach(p IN LISTS zf_programs)
  if(TARGET ${p})
    set_target_properties(${p} PROPERTIES INSTALL_RPATH "\$ORIGIN/../lib")
    install(TARGETS ${p} RUNTIME DESTINATION bin)
    list(APPEND zf_installed_targets ${p})
  endif()
endforeach()

foreach(lib zeph_s zxdb_s omdb_s)
  if(TARGET ${lib})
    install(TARGETS ${lib} LIBRARY DESTINATION lib)
    list(APPEND zf_installed_targets ${lib})
  endif()
endforeach()

# The system's own catalogues and forms, and the mark that keeps the
# compilers from writing a user's catalogues among them (MsgEditor.h).
get_property(zf_catalog_files GLOBAL PROPERTY ZF_CATALOG_FILES)
get_property(zf_form_files GLOBAL PROPERTY ZF_FORM_FILES)
install(FILES ${ZF_DATA_DIR}/.system-catalogues DESTINATION data)
install(FILES ${zf_catalog_files} DESTINATION data/english)
install(FILES ${zf_form_files} DESTINATION data/forms)
# The directory where zql finds, after the current directory, the scripts
# everyone shares ($ZEPHRA/sql): made empty.
install(DIRECTORY DESTINATION sql)
list(APPEND zf_installed_targets zf_catalogs)
if(TARGET schemaed_forms)
  list(APPEND zf_installed_targets schemaed_forms)
endif()
if(TARGET zephforms)
  include(UseJava)
  install_jar(zephforms DESTINATION lib/java)
  list(APPEND zf_installed_targets zephforms)
endif()

# The headers a program on the database interface builds against: the
# interface itself, the run-time layer's plain functions on records, cursors,
# the dictionary, keys and the process, and the foundation's client
# connection (a request such as Stop on the server object) and catalogue
# lookup; the types the compilers' declarations name (SchemaDecl.h for
# ddlc's .sch and .hxx, FormDecl.h for formc's .fmh, ReportDecl.h for rptc's
# .rph) and the forms run time with the terminal layer it draws in
# (FormRun.h, Wi.h), by which a program runs a compiled form
# (ZF_INSTALL_HEADER_ENTRIES); with exactly the headers these include. CTest
# dbm.install checks that the list is that closure and that each header
# compiles on its own from the installed tree.
set(ZF_INSTALL_HEADER_ENTRIES
    dbm/DbDescr.h
    dbm/DbInterface.h
    zeph/Cursors.h
    zeph/Dict.h
    zeph/FormDecl.h
    zeph/FormRun.h
    zeph/Keys.h
    zeph/Proc.h
    zeph/Records.h
    zeph/ReportDecl.h
    zeph/SchemaDecl.h
    zeph/Wi.h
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
  list(APPEND zf_installed_targets zfound)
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

add_custom_target(installable DEPENDS ${zf_installed_targets})
