# libxspgw.so: the gateway subsystems linked whole into one shared object,
# so that every exported entry point is present even when nothing inside
# the library calls it.
set(XSP_GATEWAY_MODULES)
foreach(m xsp_platform xsp_foundation xsp_catalog xsp_hubstore xsp_dataserver xsp_hub
          xsp_request xsp_engine xsp_http xsp_subrequest)
  if(TARGET ${m})
    list(APPEND XSP_GATEWAY_MODULES ${m})
  endif()
endforeach()
if(TARGET xsp_http AND TARGET xsp_hub)
  add_library(xspgw SHARED ${PROJECT_SOURCE_DIR}/cmake/empty.cc)
  target_link_libraries(xspgw PRIVATE "-Wl,--whole-archive" ${XSP_GATEWAY_MODULES} "-Wl,--no-whole-archive")
  target_link_libraries(xspgw PUBLIC EXPAT::EXPAT SQLite::SQLite3 CURL::libcurl PkgConfig::MHD Threads::Threads)
  set_target_properties(xspgw PROPERTIES OUTPUT_NAME xspgw)
endif()
