# find_package(Zephra): the installed database libraries as imported
# targets. Zephra::omdb (through a server) and Zephra::zxdb (local files)
# each bring the interface headers, the library, the run-time layer
# libzeph_s and the foundation archive, which the program links after the
# shared libraries and exports (they resolve the foundation against it).
# Found relative to this file, so the installation may be moved whole.
get_filename_component(_zephra_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(NOT TARGET Zephra::foundation)
  add_library(Zephra::foundation STATIC IMPORTED)
  set_target_properties(Zephra::foundation PROPERTIES
    IMPORTED_LOCATION "${_zephra_prefix}/lib/libzfound.a"
    INTERFACE_LINK_LIBRARIES m)
  add_library(Zephra::zeph_s SHARED IMPORTED)
  set_target_properties(Zephra::zeph_s PROPERTIES
    IMPORTED_LOCATION "${_zephra_prefix}/lib/libzeph_s.so"
    IMPORTED_SONAME libzeph_s.so)
  foreach(_zephra_lib omdb zxdb)
    add_library(Zephra::${_zephra_lib}_s SHARED IMPORTED)
    set_target_properties(Zephra::${_zephra_lib}_s PROPERTIES
      IMPORTED_LOCATION "${_zephra_prefix}/lib/lib${_zephra_lib}_s.so"
      IMPORTED_SONAME lib${_zephra_lib}_s.so)
    add_library(Zephra::${_zephra_lib} INTERFACE IMPORTED)
    set_target_properties(Zephra::${_zephra_lib} PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${_zephra_prefix}/include"
      INTERFACE_LINK_OPTIONS "LINKER:--no-as-needed;LINKER:--export-dynamic"
      INTERFACE_LINK_LIBRARIES "Zephra::${_zephra_lib}_s;Zephra::zeph_s;Zephra::foundation")
  endforeach()
endif()
unset(_zephra_prefix)
set(Zephra_FOUND TRUE)
