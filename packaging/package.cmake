# Installing, and the Debian package (scripts/package): the program and its window module in
# /usr/lib/quillfern with /usr/bin/quillfern linking to it (the program finds the module beside
# its real path), the systemd units (one account, or one per settings file), the alerting rules,
# an example settings file and the operator's notes.
include(GNUInstallDirs)

install(TARGETS quillfern RUNTIME DESTINATION lib/quillfern)
if(QUILLFERN_WITH_QT)
  install(TARGETS quillfern_window LIBRARY DESTINATION lib/quillfern)
endif()
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
file(CREATE_LINK ../lib/quillfern/quillfern ${PROJECT_BINARY_DIR}/packaging/quillfern SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/packaging/quillfern DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quillfern.service
              ${PROJECT_SOURCE_DIR}/packaging/quillfern@.service
        DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quillfern-alerts.yml DESTINATION share/quillfern)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/gzh.ini.example
              ${PROJECT_SOURCE_DIR}/docs/operations.md
        DESTINATION share/doc/quillfern)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillfern)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quillfern developers <quillfern@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "callback endpoint of a WeChat Official Account")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # quillfern_VERSION_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR})
include(CPack)
