# Warnings for every target of the project: libraries, programs, tests,
# benchmarks and fuzz targets. An unused parameter is marked where it is
# declared (name left out, or [[maybe_unused]]), never silenced wholesale.
#
# XSP_WERROR turns the warnings into errors. The test command builds with
# it; a plain build leaves it off, so that a newer compiler's new warning
# does not stop someone building the program.
option(XSP_WERROR "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra)
if(XSP_WERROR)
  add_compile_options(-Werror)
endif()

# XSP_THREAD_SAFETY runs Clang's thread-safety analysis over the lock
# annotations (platform/mutex.h), lock order included, and makes what it
# finds an error whatever XSP_WERROR says. The test command has a build
# for it (build-clang/).
option(XSP_THREAD_SAFETY "Check the lock annotations with Clang's thread-safety analysis" OFF)
if(XSP_THREAD_SAFETY)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "XSP_THREAD_SAFETY needs clang (configure with CXX=clang++ CC=clang)")
  endif()
  add_compile_options(-Wthread-safety -Wthread-safety-beta -Werror=thread-safety -Werror=thread-safety-beta)
endif()
