if(XSP_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(XSP_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT XSP_SANITIZE STREQUAL "")
  message(FATAL_ERROR "XSP_SANITIZE must be '', 'address' or 'thread'")
endif()
if(NOT XSP_SANITIZE STREQUAL "" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # gcc's instrumentation makes -Wmaybe-uninitialized report values inside
  # the standard library (std::function moved within <regex>) that are
  # set on every path. The plain build keeps the warning.
  add_compile_options(-Wno-maybe-uninitialized)
endif()

if(XSP_FUZZ)
  # Coverage for the fuzzers over every library they link.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  # Only the fuzz targets link libFuzzer's main (xsp_add_fuzzer).
  add_link_options(-fsanitize=address,undefined)
endif()
