# Generates, at configure time, the build text that every program prints for
# --compile-info: who built it, on which system, with which compiler, when,
# and the patch level.
execute_process(COMMAND id -un OUTPUT_VARIABLE ZF_BUILD_USER OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT ZF_BUILD_USER)
  set(ZF_BUILD_USER "unknown")
endif()
execute_process(COMMAND uname -srm OUTPUT_VARIABLE ZF_BUILD_OS OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(ZF_BUILD_COMPILER "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
set(ZF_PATCH_LEVEL "000")
# The date is that of the configuration which last changed the other values:
# configuring again with nothing changed (scripts/test after scripts/demo)
# keeps the header as it is, so nothing is compiled or linked again.
set(zf_build_key "${ZF_BUILD_USER}|${ZF_BUILD_OS}|${ZF_BUILD_COMPILER}|${ZF_PATCH_LEVEL}")
if(NOT "${zf_build_key}" STREQUAL "${ZF_BUILD_INFO_KEY}" OR NOT DEFINED CACHE{ZF_BUILD_DATE}
   OR NOT EXISTS ${CMAKE_BINARY_DIR}/generated/zfound/BuildInfo.h)
  string(TIMESTAMP zf_now "%Y-%m-%d %H:%M:%S")
  set(ZF_BUILD_DATE "${zf_now}" CACHE INTERNAL "")
  set(ZF_BUILD_INFO_KEY "${zf_build_key}" CACHE INTERNAL "")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildInfo.h.in ${CMAKE_BINARY_DIR}/generated/zfound/BuildInfo.h @ONLY)
