# What the Linux program installs, and the Debian package and the RPM made
# from it with CPack: these install rules are the one description of what
# goes where.
#   cpack -G DEB   in a build folder makes vrn-companion_<version>_amd64.deb
#   cpack -G RPM   makes vrn-companion-<version>-1.x86_64.rpm (rpmbuild)

set(VRN_DESKTOP_ID "com.talvoweb.VrnCompanion")
set(VRN_PACKAGING "${CMAKE_SOURCE_DIR}/packaging/linux")
set(VRN_PACKAGING_OUT "${CMAKE_BINARY_DIR}/packaging")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "TalvoWeb <vrn-companion@talvoweb.com>"
    CACHE STRING "The Maintainer of the Debian package")

# Dates follow SOURCE_DATE_EPOCH where it is set, so a rebuild gives the same files.
string(TIMESTAMP VRN_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP VRN_RELEASE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${VRN_PACKAGING}/${VRN_DESKTOP_ID}.metainfo.xml.in" "${VRN_PACKAGING_OUT}/${VRN_DESKTOP_ID}.metainfo.xml" @ONLY)
configure_file("${VRN_PACKAGING}/vrn-companion.1.in" "${VRN_PACKAGING_OUT}/vrn-companion.1" @ONLY)
configure_file("${VRN_PACKAGING}/changelog.in" "${VRN_PACKAGING_OUT}/changelog" @ONLY)

# The theme icons are the images of the program's own icon file, one PNG per
# size it holds, and the same picture drawn as a vector.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT "${VRN_PACKAGING_OUT}/icons.stamp" "${VRN_PACKAGING_OUT}/changelog.gz" "${VRN_PACKAGING_OUT}/vrn-companion.1.gz"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${VRN_PACKAGING_OUT}/hicolor"
  COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/cmake/ico_to_png.py" "${CMAKE_SOURCE_DIR}/ui/assets/icon.ico"
          "${VRN_PACKAGING_OUT}/hicolor" vrn-companion
  COMMAND "${CMAKE_COMMAND}" -E touch "${VRN_PACKAGING_OUT}/icons.stamp"
  # gzip -n: no name or time inside, as Debian asks of compressed documents.
  COMMAND gzip -9nkf "${VRN_PACKAGING_OUT}/changelog" "${VRN_PACKAGING_OUT}/vrn-companion.1"
  DEPENDS "${CMAKE_SOURCE_DIR}/ui/assets/icon.ico" "${CMAKE_SOURCE_DIR}/cmake/ico_to_png.py"
          "${VRN_PACKAGING_OUT}/changelog" "${VRN_PACKAGING_OUT}/vrn-companion.1"
  VERBATIM)
add_custom_target(vrn_packaging_files ALL DEPENDS "${VRN_PACKAGING_OUT}/icons.stamp")

include(GNUInstallDirs)
install(TARGETS vrn-companion RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${VRN_PACKAGING}/${VRN_DESKTOP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${VRN_PACKAGING_OUT}/${VRN_DESKTOP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(DIRECTORY "${VRN_PACKAGING_OUT}/hicolor" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons")
install(FILES "${CMAKE_SOURCE_DIR}/ui/assets/icon.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
        RENAME vrn-companion.svg)
install(FILES "${VRN_PACKAGING_OUT}/vrn-companion.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${VRN_PACKAGING}/copyright" "${VRN_PACKAGING_OUT}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/vrn-companion")

set(CPACK_GENERATOR DEB RPM)
set(CPACK_PACKAGE_NAME vrn-companion)
set(CPACK_PACKAGE_VERSION "${VRN_VERSION}")
set(CPACK_PACKAGE_VENDOR "TalvoWeb")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# "utils": Debian keeps the section "games" for games themselves.
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://talvoweb.com")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries the program links come from dpkg-shlibdeps. What it starts
# as programs (zenity for its dialogs, xdg-open for addresses) and what it
# loads at run time (GTK for an old-style tray and the window, WebKitGTK for
# the window; without them the panel opens in the browser) no tool can see,
# so those are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "zenity, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgtk-3-0, libwebkit2gtk-4.1-0")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tray companion for World of Warcraft players of Varnhold")
# CPack puts the summary first; this is the long text after it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "VRN Companion lives in the tray and connects the World of Warcraft folder
with the Varnhold web service: it uploads the auction-house scans that the
Varnhold addon saves and keeps dated backups of them, writes the service's
plan and market data into the addon's folder, installs and updates the
addon, shows watchlist alerts as notifications and offers a window with the
status, the updates, the picks and the alerts.
.
It suits games run through Wine, Proton or Lutris.")

# The RPM, for Fedora and its relatives. The libraries come from rpmbuild's
# automatic requirements (by their library names, which every RPM system
# provides); the programs it starts are named by their Fedora packages.
# WebKitGTK is recommended, as in the Debian package.
# Those automatic requirements also name each symbol version the program
# uses; those of glibc, libstdc++, libgcc, OpenSSL and zlib are Fedora's too
# (the package test checks each one).
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE "LicenseRef-Proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Amusements/Games")
set(CPACK_RPM_PACKAGE_URL "https://talvoweb.com")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
set(CPACK_RPM_PACKAGE_REQUIRES "zenity, xdg-utils")
set(CPACK_RPM_PACKAGE_SUMMARY "Tray companion for World of Warcraft players of Varnhold")
string(REPLACE "\n.\n" "\n\n" CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
# The folders the system's own packages own stay theirs; the package owns
# only its files and its documentation folder.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/applications /usr/share/metainfo /usr/share/icons /usr/share/icons/hicolor
    /usr/share/icons/hicolor/16x16 /usr/share/icons/hicolor/16x16/apps /usr/share/icons/hicolor/24x24
    /usr/share/icons/hicolor/24x24/apps /usr/share/icons/hicolor/32x32 /usr/share/icons/hicolor/32x32/apps
    /usr/share/icons/hicolor/48x48 /usr/share/icons/hicolor/48x48/apps /usr/share/icons/hicolor/64x64
    /usr/share/icons/hicolor/64x64/apps /usr/share/icons/hicolor/scalable /usr/share/icons/hicolor/scalable/apps
    /usr/share/man /usr/share/man/man1)
# No links under /usr/lib/.build-id: the program is the package's only binary
# and its debugging data is not shipped. CPack 3.25 drops weak requirements
# with rpm 4.18 (its probe for them fails), and has no packager setting, so
# both go into the header of the RPM's build recipe here.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none
Recommends: gtk3
Recommends: webkit2gtk4.1
Packager: ${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
include(CPack)
