# The Debian package, made by CPack from the install rules (cmake/Install.cmake);
# scripts/package configures the build for it and runs cpack.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "korvessa-vpn")
set(CPACK_PACKAGE_VERSION "${KORVESSA_PACKAGE_VERSION}")
set(CPACK_PACKAGE_VENDOR "Korvessa")
set(CPACK_PACKAGE_CONTACT "${KORVESSA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Korvessa VPN desktop client")
set(CPACK_PACKAGE_DESCRIPTION "Korvessa VPN connects this computer to the Korvessa VPN service over
WireGuard. Sign in with an e-mailed code or a Google account, pick a country
and press one button.
.
The tunnel itself is run by the korvessa-tunneld system service; members of
the group korvessa-vpn may use it.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGE_DIRECTORY "${KORVESSA_PACKAGE_OUTPUT_DIR}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
if(KORVESSA_PACKAGE_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KORVESSA_PACKAGE_HOMEPAGE}")
endif()
# The Qt, QCoro and libsodium libraries from the binaries themselves (dpkg-shlibdeps);
# the program's own libraries live in its private folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  "${CMAKE_BINARY_DIR}/bin" "${KORVESSA_DATA_DIR}")
# What no binary names: glibc 2.36, which loads the application module's packed
# relocations (dpkg-shlibdeps goes by symbol versions and asks for 2.34 only), the QML
# modules, the SVG image plug-in and the font the client loads at run time, libsecret
# (Qt Keychain loads it at run time to reach the keyring),
# and what wg-quick runs for a full-tunnel configuration (DNS through resolvconf, nft for
# 0.0.0.0/0 and ::/0, sysctl, ip), with wireguard-go where the kernel has no WireGuard.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libc6 (>= 2.36), qml6-module-qtqml, qml6-module-qtqml-models, qml6-module-qtqml-workerscript, \
qml6-module-qtquick, libqt6svg6, fonts-inter, libsecret-1-0, \
wireguard-tools, wireguard-go, openresolv | resolvconf | systemd-resolved, nftables, iproute2, procps")
# Wayland sessions draw natively with it (X11 otherwise); the browser for Google sign-in;
# a keyring (Secret Service) for the data-protection key, which otherwise stays in a file.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, xdg-utils, gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${CMAKE_SOURCE_DIR}/packaging/debian/postinst"
  "${CMAKE_SOURCE_DIR}/packaging/debian/prerm"
  "${CMAKE_SOURCE_DIR}/packaging/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
