# libxspgw.so: every gateway module linked whole into one shared object, so
# that each exported entry point is present even when nothing inside the
# library calls it.
get_property(XSP_GATEWAY_MODULES GLOBAL PROPERTY XSP_GATEWAY_MODULES)
add_library(xspgw SHARED ${PROJECT_SOURCE_DIR}/cmake/empty.cc)
target_link_libraries(xspgw PRIVATE "-Wl,--whole-archive" ${XSP_GATEWAY_MODULES} "-Wl,--no-whole-archive")
target_link_libraries(xspgw PUBLIC EXPAT::EXPAT SQLite::SQLite3 CURL::libcurl PkgConfig::MHD Threads::Threads)
