# Build facts of this library's software version record (src/os/sw_version.cc).
set(ZEL_SW_RELEASE "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}R${PROJECT_VERSION_PATCH}")
set(ZEL_SW_BUILDER "$ENV{USER}")
if(ZEL_SW_BUILDER STREQUAL "")
  set(ZEL_SW_BUILDER "$ENV{LOGNAME}")
endif()
if(ZEL_SW_BUILDER STREQUAL "")
  execute_process(COMMAND id -un OUTPUT_VARIABLE ZEL_SW_BUILDER
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(ZEL_SW_BUILDER STREQUAL "")
  set(ZEL_SW_BUILDER "unknown")
endif()
string(TIMESTAMP ZEL_SW_BUILD_DATE "%Y-%m-%d %H:%M:%S UTC" UTC)
cmake_host_system_information(RESULT ZEL_SW_BUILD_HOST QUERY HOSTNAME)
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/os/sw_version.cc PROPERTIES
  COMPILE_DEFINITIONS
  "ZEL_SW_MAJOR=${PROJECT_VERSION_MAJOR};ZEL_SW_MINOR=${PROJECT_VERSION_MINOR};ZEL_SW_NUMBER=${PROJECT_VERSION_PATCH};ZEL_SW_RELEASE=\"${ZEL_SW_RELEASE}\";ZEL_SW_BUILDER=\"${ZEL_SW_BUILDER}\";ZEL_SW_BUILD_DATE=\"${ZEL_SW_BUILD_DATE}\";ZEL_SW_BUILD_HOST=\"${ZEL_SW_BUILD_HOST}\";ZEL_SW_BUILD_DIR=\"${PROJECT_BINARY_DIR}\"")

# The platform layer turns every C++ failure (an allocation) into a C answer
# in one helper (src/util/guard.h); its units unwind, so that locks and
# descriptors are let go on the way.
set_source_files_properties(${ZEL_LAYER_SOURCES_os} PROPERTIES COMPILE_OPTIONS -fexceptions)
