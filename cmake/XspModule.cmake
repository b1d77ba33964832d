# xsp_add_module(NAME [GATEWAY] SOURCES ... [DEPS ...])
#   A subsystem's static library, compiled position-independent so that it
#   can be linked into the shared gateway library and the command module.
#   GATEWAY puts the whole library into libxspgw.so.
function(xsp_add_module name)
  cmake_parse_arguments(M "GATEWAY" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(M_DEPS)
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  endif()
  if(M_GATEWAY)
    set_property(GLOBAL APPEND PROPERTY XSP_GATEWAY_MODULES ${name})
  endif()
  # The link check: the whole library and its declared links make a shared
  # object with no undefined symbol, so that no link holds only because
  # libxspgw.so takes every library whole. (Sanitized builds leave their
  # runtimes' symbols to the program.)
  if(XSP_TESTS AND NOT XSP_SANITIZE)
    add_library(${name}_link_check SHARED ${PROJECT_SOURCE_DIR}/cmake/empty.cc)
    target_link_libraries(${name}_link_check PRIVATE "-Wl,--whole-archive" ${name} "-Wl,--no-whole-archive")
    target_link_options(${name}_link_check PRIVATE -Wl,--no-undefined)
    set_target_properties(${name}_link_check PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/link_check)
  endif()
endfunction()

# xsp_add_test(NAME SOURCES ... [DEPS ...] [LABELS ...])
#   One GoogleTest program, registered with CTest test by test. Every test
#   program links the shared test support (tests/support).
function(xsp_add_test name)
  if(NOT XSP_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/test_environment.cc)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${T_DEPS} xsp_test_support GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The environment reaches the tests through the program itself:
  # test properties cannot carry more than one variable through discovery.
  target_compile_definitions(${name} PRIVATE XSP_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             XSP_TEST_BUILD_DIR="${CMAKE_BINARY_DIR}")
  if(XSP_SANITIZE STREQUAL "thread")
    target_compile_definitions(${name} PRIVATE XSP_TEST_TSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/cmake/tsan.supp")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS "${T_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# Adds every immediate subfolder of the current folder that has its own
# CMakeLists.txt, in name order. Subsystems grow by adding folders, without
# edits to a shared list. A subfolder with sources but no CMakeLists.txt
# stops the configuration rather than leave its sources out unseen
# (folders of headers or data need none).
macro(xsp_add_subdirs)
  file(GLOB _xsp_children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _xsp_children)
  foreach(_xsp_child IN LISTS _xsp_children)
    set(_xsp_child_dir ${CMAKE_CURRENT_SOURCE_DIR}/${_xsp_child})
    if(IS_DIRECTORY ${_xsp_child_dir})
      if(EXISTS ${_xsp_child_dir}/CMakeLists.txt)
        if(NOT _xsp_child STREQUAL "tests" OR XSP_TESTS)
          add_subdirectory(${_xsp_child})
        endif()
      else()
        file(GLOB _xsp_child_sources ${_xsp_child_dir}/*.cc ${_xsp_child_dir}/*.c)
        if(_xsp_child_sources)
          message(FATAL_ERROR "${_xsp_child_dir} holds sources but no CMakeLists.txt")
        endif()
      endif()
    endif()
  endforeach()
endmacro()
