# make install: the programs, the plug-in, the sample settings and the systemd unit, all below
# the prefix given at install time (cmake --install build --prefix DIR; DESTDIR stages them).
# doorhost finds the plug-in and the sample settings from its own directory, so the tree can be
# installed anywhere.
if(TARGET doorhost)
  install(TARGETS doorhost RUNTIME DESTINATION bin)
endif()
if(TARGET relinfo)
  install(TARGETS relinfo RUNTIME DESTINATION bin)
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

# The unit names doorhost by its installed path, which is known only at install time; it is
# written straight to its place, so that installs at once never share a file.
set(unit_template ${CMAKE_SOURCE_DIR}/etc/systemd/zvkline-telnet.service.in)
install(CODE "
  set(ZVKLINE_BINDIR \"\${CMAKE_INSTALL_PREFIX}/bin\")
  set(unit \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/zvkline-telnet.service\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${unit}\")
  configure_file(\"${unit_template}\" \"\$ENV{DESTDIR}\${unit}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit}\")
")
