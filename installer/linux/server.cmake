# The headless server's parts of the packages quillon-server and quillon-server-demo (included by
# CMakeLists.txt). Every part is left out of a plain `cmake --install`, which installs the
# desktop app.
set(_server_folder lib/quillon-server)

vediz_install_program(quillon-server ${_server_folder} server EXCLUDE_FROM_ALL)
vediz_install_command_link(${_server_folder} quillon-server server EXCLUDE_FROM_ALL)
# Debian 12 keeps packaged units in /lib/systemd/system, outside the /usr prefix.
install(FILES quillon-server.service DESTINATION /lib/systemd/system COMPONENT server
        EXCLUDE_FROM_ALL)
vediz_gzip_configured(server/quillon-server.1.in quillon-server.1)
install(FILES ${_staged}/quillon-server.1.gz DESTINATION share/man/man1 COMPONENT server
        EXCLUDE_FROM_ALL)

install(FILES copyright ${_staged}/changelog.gz DESTINATION share/doc/quillon-server
        COMPONENT server-documentation EXCLUDE_FROM_ALL)
install(FILES copyright ${_staged}/changelog.gz DESTINATION share/doc/quillon-server-demo
        COMPONENT server-demo-documentation EXCLUDE_FROM_ALL)

# The agent as in the desktop packages: the real one only when named, the simulator only in the
# demo.
if(VEDIZ_AGENT_EXECUTABLE)
  install(PROGRAMS ${VEDIZ_AGENT_EXECUTABLE} DESTINATION ${_server_folder} RENAME ferrule
          COMPONENT server-agent EXCLUDE_FROM_ALL)
endif()
vediz_install_program(ferrule ${_server_folder} server-demo-agent EXCLUDE_FROM_ALL)
