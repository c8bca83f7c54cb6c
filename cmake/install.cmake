# make install: the programs, the plug-in, the sample settings, the manual pages, the README with
# the guide, and the systemd unit, all below the prefix given at install time (cmake --install
# build --prefix DIR; DESTDIR stages them). doorhost finds the plug-in and the sample settings
# from its own directory, so the tree can be installed anywhere.
if(TARGET doorhost)
  install(TARGETS doorhost RUNTIME DESTINATION bin)
  install(FILES ${CMAKE_SOURCE_DIR}/man/doorhost.1 DESTINATION share/man/man1)
endif()
if(TARGET relinfo)
  install(TARGETS relinfo RUNTIME DESTINATION bin)
  install(FILES ${CMAKE_SOURCE_DIR}/man/relinfo.1 DESTINATION share/man/man1)
endif()
if(TARGET zvkline_pex)
  # Executable, as it prints the kit's banner when started.
  install(TARGETS zvkline_pex LIBRARY DESTINATION lib/zvkline
          PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/etc/zvkline.ini DESTINATION share/zvkline)
# The sample InterBBS link, for `--interbbs FILE`.
install(FILES ${CMAKE_SOURCE_DIR}/etc/interbbs.ini DESTINATION share/zvkline)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/etc/zvkline.ini
        DESTINATION share/doc/zvkline)
# The guide's pages and pictures beside the README, so that its links hold where it is installed.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/doc DESTINATION share/doc/zvkline)

# Where systemd looks for the unit depends on the prefix, known only at install time: /usr
# takes systemd's own directory (pkg-config's systemdsystemunitdir), /usr/local the
# administrator's (/usr/local/lib/systemd/system), and any other prefix /etc/systemd/system,
# since systemd never looks below /opt or a home. The unit names doorhost by its installed path;
# it is written straight to its place, so that installs at once never share a file.
find_package(PkgConfig QUIET)
set(systemd_unit_dir "")
if(PKG_CONFIG_FOUND)
  pkg_get_variable(systemd_unit_dir systemd systemdsystemunitdir)
endif()
if(NOT systemd_unit_dir)
  set(systemd_unit_dir /usr/lib/systemd/system)
endif()
set(unit_template ${CMAKE_SOURCE_DIR}/etc/systemd/zvkline-telnet.service.in)
install(CODE "
  string(REGEX REPLACE \"(.)/+$\" \"\\\\1\" prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(ZVKLINE_BINDIR \"\${prefix}/bin\")
  if(prefix STREQUAL \"/usr\")
    set(unit_dir \"${systemd_unit_dir}\")
  elseif(prefix STREQUAL \"/usr/local\")
    set(unit_dir /usr/local/lib/systemd/system)
  else()
    set(unit_dir /etc/systemd/system)
  endif()
  set(unit \"\${unit_dir}/zvkline-telnet.service\")
  # A unit of another install (another prefix) is replaced, and said so.
  if(EXISTS \"\$ENV{DESTDIR}\${unit}\")
    file(STRINGS \"\$ENV{DESTDIR}\${unit}\" old_start REGEX \"^ExecStart=\")
    if(NOT old_start MATCHES \"^ExecStart=\${ZVKLINE_BINDIR}/doorhost \")
      message(NOTICE \"make install: replacing \$ENV{DESTDIR}\${unit}, whose \${old_start}\")
    endif()
  endif()
  message(STATUS \"Installing: \$ENV{DESTDIR}\${unit}\")
  configure_file(\"${unit_template}\" \"\$ENV{DESTDIR}\${unit}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit}\")
")
