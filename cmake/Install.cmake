# cmake --install: the three programs, the gateway library and the command
# module, the shipped files under share/xsp, and the systemd unit with its
# user. The programs find the libraries at ../lib and the shipped files at
# ../share/xsp from their own directory, wherever the prefix lies.
include(GNUInstallDirs)

set(XSP_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where cmake --install puts the systemd unit, relative to the prefix (or absolute)")
set(XSP_SYSUSERS_DIR "lib/sysusers.d" CACHE STRING
    "Where cmake --install puts the service user's sysusers.d file, relative to the prefix (or absolute)")

# The libraries sit beside bin in lib, whatever the platform calls its
# library directory: the programs look for them at $ORIGIN/../lib.
set_target_properties(xspd qxcmd xsphub PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
install(TARGETS xspd qxcmd xsphub RUNTIME DESTINATION bin)
install(TARGETS xspgw deletesit LIBRARY DESTINATION lib)
install(DIRECTORY share/attr share/html share/messages DESTINATION share/xsp
        PATTERN CMakeLists.txt EXCLUDE)

# The unit names the installed program by its full path, under the prefix
# given at install time (cmake --install --prefix).
install(CODE "
  set(XSP_INSTALL_FULL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/bin\")
  set(XSP_INSTALL_FULL_SHAREDIR \"\${CMAKE_INSTALL_PREFIX}/share/xsp\")
  configure_file(${PROJECT_SOURCE_DIR}/share/systemd/xspd.service.in ${CMAKE_BINARY_DIR}/share/systemd/xspd.service @ONLY)
")
install(FILES ${CMAKE_BINARY_DIR}/share/systemd/xspd.service DESTINATION ${XSP_SYSTEMD_UNIT_DIR})
install(FILES share/systemd/xsp.sysusers DESTINATION ${XSP_SYSUSERS_DIR} RENAME xsp.conf)
install(FILES README.md DESTINATION share/doc/xsp)
