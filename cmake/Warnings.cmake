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
