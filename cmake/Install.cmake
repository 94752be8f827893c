# What `cmake --install` lays out, and with it what the Debian package holds (CPack packs
# these rules). With CMAKE_INSTALL_PREFIX=/usr:
#   /usr/lib/korvessa-vpn/             korvessa_vpn, its plug-in libraries, korvessa-tunneld
#   /usr/lib/korvessa-vpn/data/        libapp.so, qml/Korvessa/App, assets/, config.json
#   /usr/bin/korvessa-vpn              a link to the executable (which finds data/ next to
#                                      its own resolved path)
#   /usr/bin/korvessa-vpn-exclude      runs a program outside the VPN
#   systemd unit, sysusers.d group, desktop entry, icon, manual page, documentation.
include(GNUInstallDirs)

# A private folder of the program, not the multiarch library folder: the host looks for
# data/ beside its executable and the plug-ins beside it through $ORIGIN.
set(KORVESSA_INSTALL_PRIVATEDIR "lib/korvessa-vpn")
set(KORVESSA_INSTALL_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/korvessa-vpn")

# Debian 12 keeps package units in /lib/systemd/system; elsewhere the unit and the
# sysusers.d file go below the prefix (relative: they follow `cmake --install --prefix`).
set(_korvessa_unitdir "lib/systemd/system")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  pkg_get_variable(_korvessa_pkg_unitdir systemd systemdsystemunitdir)
  if(_korvessa_pkg_unitdir)
    set(_korvessa_unitdir "${_korvessa_pkg_unitdir}")
  endif()
endif()
set(KORVESSA_SYSTEMD_UNIT_DIR "${_korvessa_unitdir}" CACHE STRING "Where the korvessa-tunneld unit is installed")
set(KORVESSA_SYSUSERS_DIR "lib/sysusers.d" CACHE STRING "Where the sysusers.d file of the group is installed")

set(KORVESSA_PACKAGE_VERSION "${PROJECT_VERSION}")
set(KORVESSA_PACKAGE_MAINTAINER "Korvessa <packages@korvessa.com>" CACHE STRING "Maintainer field of the Debian package")
set(KORVESSA_PACKAGE_HOMEPAGE "" CACHE STRING "Homepage field of the Debian package")
set(KORVESSA_PACKAGE_OUTPUT_DIR "${CMAKE_BINARY_DIR}" CACHE PATH "Where cpack writes the Debian package")

set(_private "${KORVESSA_INSTALL_PRIVATEDIR}")
set(_libperm OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS korvessa_vpn korvessa-tunneld RUNTIME DESTINATION "${_private}")
# The command that starts a program outside the VPN, beside korvessa-vpn.
install(TARGETS korvessa-vpn-exclude RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(TARGETS korvessa_engine LIBRARY DESTINATION "${_private}" PERMISSIONS ${_libperm})
# The application module and its QML plug-in sit below data/; each finds the engine (and
# the plug-in finds libapp.so) relative to itself.
set_target_properties(korvessa_app PROPERTIES INSTALL_RPATH "$ORIGIN/..")
set_target_properties(korvessa_appplugin PROPERTIES INSTALL_RPATH "$ORIGIN/../../..:$ORIGIN/../../../..")
# The build tree has the installed layout, so its shipped files carry the installed run
# paths: a start from build/bin looks for libraries only where an installed one does.
set_target_properties(korvessa_vpn korvessa_engine korvessa_app korvessa_appplugin PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
install(TARGETS korvessa_app LIBRARY DESTINATION "${_private}/data" PERMISSIONS ${_libperm})
install(TARGETS korvessa_appplugin LIBRARY DESTINATION "${_private}/data/qml/Korvessa/App" PERMISSIONS ${_libperm})
# The rest of data/ as the build wrote it: qmldir, type information, QML, assets,
# config.json. The libraries come from the rules above (their run paths fixed, stripped).
install(DIRECTORY "${KORVESSA_DATA_DIR}/" DESTINATION "${_private}/data"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  PATTERN "*.so" EXCLUDE)

# The command users type: /usr/bin/korvessa-vpn -> ../lib/korvessa-vpn/korvessa_vpn.
file(RELATIVE_PATH _korvessa_link_target "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}"
  "${CMAKE_INSTALL_PREFIX}/${KORVESSA_INSTALL_PRIVATEDIR}/korvessa_vpn")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/install")
file(CREATE_LINK "${_korvessa_link_target}" "${CMAKE_BINARY_DIR}/install/korvessa-vpn" SYMBOLIC)
install(FILES "${CMAKE_BINARY_DIR}/install/korvessa-vpn" DESTINATION "${CMAKE_INSTALL_BINDIR}")

# The tunnel service's unit names the path the service is installed at, written when
# installing so that it follows the prefix used then (`cmake --install --prefix`, cpack).
install(CODE "
  set(KORVESSA_INSTALL_FULL_PRIVATEDIR \"\${CMAKE_INSTALL_PREFIX}/${KORVESSA_INSTALL_PRIVATEDIR}\")
  set(KORVESSA_INSTALL_FULL_DOCDIR \"\${CMAKE_INSTALL_PREFIX}/${KORVESSA_INSTALL_DOCDIR}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/tunneld/korvessa-tunneld.service.in\"
    \"${CMAKE_BINARY_DIR}/install/korvessa-tunneld.service\" @ONLY)
  configure_file(\"${CMAKE_SOURCE_DIR}/tunneld/korvessa-vpn-block.service.in\"
    \"${CMAKE_BINARY_DIR}/install/korvessa-vpn-block.service\" @ONLY)
")
install(FILES "${CMAKE_BINARY_DIR}/install/korvessa-tunneld.service" "${CMAKE_BINARY_DIR}/install/korvessa-vpn-block.service"
  DESTINATION "${KORVESSA_SYSTEMD_UNIT_DIR}" PERMISSIONS ${_libperm})
# The group whose members may use the tunnel service.
install(FILES "${CMAKE_SOURCE_DIR}/packaging/korvessa-vpn.sysusers" DESTINATION "${KORVESSA_SYSUSERS_DIR}"
  RENAME korvessa-vpn.conf PERMISSIONS ${_libperm})

install(FILES "${CMAKE_SOURCE_DIR}/host/korvessa-vpn.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications"
  PERMISSIONS ${_libperm})
install(FILES "${CMAKE_SOURCE_DIR}/host/korvessa-vpn.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
  PERMISSIONS ${_libperm})

# Manual page and changelog, compressed as Debian wants them (gzip -9, no name or time).
function(korvessa_gzip source target)
  execute_process(COMMAND gzip -9nc "${source}" OUTPUT_FILE "${target}" COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
endfunction()
korvessa_gzip("${CMAKE_SOURCE_DIR}/packaging/korvessa-vpn.1" "${CMAKE_BINARY_DIR}/install/korvessa-vpn.1.gz")
korvessa_gzip("${CMAKE_SOURCE_DIR}/packaging/korvessa-vpn-exclude.1" "${CMAKE_BINARY_DIR}/install/korvessa-vpn-exclude.1.gz")
install(FILES "${CMAKE_BINARY_DIR}/install/korvessa-vpn.1.gz" "${CMAKE_BINARY_DIR}/install/korvessa-vpn-exclude.1.gz"
  DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" PERMISSIONS ${_libperm})
configure_file("${CMAKE_SOURCE_DIR}/packaging/changelog.in" "${CMAKE_BINARY_DIR}/install/changelog" @ONLY)
korvessa_gzip("${CMAKE_BINARY_DIR}/install/changelog" "${CMAKE_BINARY_DIR}/install/changelog.gz")
install(FILES "${CMAKE_BINARY_DIR}/install/changelog.gz" "${CMAKE_SOURCE_DIR}/packaging/copyright"
  DESTINATION "${KORVESSA_INSTALL_DOCDIR}" PERMISSIONS ${_libperm})
install(FILES "${CMAKE_SOURCE_DIR}/tunneld/README.md" DESTINATION "${KORVESSA_INSTALL_DOCDIR}" RENAME tunneld.md
  PERMISSIONS ${_libperm})
