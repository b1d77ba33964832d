# Build strings recorded in the command module's build-information record.
string(TIMESTAMP XSP_BUILD_DATE "%Y%m%d" UTC)
string(TIMESTAMP XSP_BUILD_TIME "%H%M%S" UTC)
execute_process(COMMAND git rev-parse --short=12 HEAD
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE XSP_BUILD_REVISION OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT XSP_BUILD_REVISION)
  set(XSP_BUILD_REVISION "unknown")
endif()
set(XSP_BUILD_VERSION ${PROJECT_VERSION})
configure_file(${PROJECT_SOURCE_DIR}/cmake/build_info.h.in ${CMAKE_BINARY_DIR}/generated/build_info.h @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)
