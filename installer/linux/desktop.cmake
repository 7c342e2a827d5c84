# The desktop app's parts of the packages vediz and vediz-demo (included by CMakeLists.txt).
set(_app_folder lib/vediz)

vediz_install_program(quillon ${_app_folder} desktop)
vediz_install_command_link(${_app_folder} quillon desktop)

install(FILES ${CMAKE_SOURCE_DIR}/assets/com.brindle.vediz.desktop DESTINATION share/applications
        COMPONENT desktop)
foreach(_icon IN ITEMS "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256"
                       "icon.png;512x512")
  list(GET _icon 0 _file)
  list(GET _icon 1 _size)
  install(FILES ${CMAKE_SOURCE_DIR}/assets/icons/${_file}
          DESTINATION share/icons/hicolor/${_size}/apps RENAME com.brindle.vediz.png
          COMPONENT desktop)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/assets/icons/icon.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME com.brindle.vediz.svg COMPONENT desktop)
configure_file(com.brindle.vediz.metainfo.xml.in ${_staged}/com.brindle.vediz.metainfo.xml @ONLY)
install(FILES ${_staged}/com.brindle.vediz.metainfo.xml DESTINATION share/metainfo COMPONENT desktop)

vediz_gzip_configured(quillon.1.in quillon.1)
install(FILES ${_staged}/quillon.1.gz DESTINATION share/man/man1 COMPONENT desktop)

# Each package's documents live under its own name.
install(FILES copyright ${_staged}/changelog.gz DESTINATION share/doc/vediz COMPONENT documentation)
install(FILES copyright ${_staged}/changelog.gz DESTINATION share/doc/vediz-demo
        COMPONENT demo-documentation EXCLUDE_FROM_ALL)

# The provider agent is not ours: it goes in only when named. The simulator goes only into the
# demo package, never into vediz.
if(VEDIZ_AGENT_EXECUTABLE)
  install(PROGRAMS ${VEDIZ_AGENT_EXECUTABLE} DESTINATION ${_app_folder} RENAME ferrule
          COMPONENT agent)
endif()
vediz_install_program(ferrule ${_app_folder} demo-agent EXCLUDE_FROM_ALL)
