# The files the Linux packages install, below the root: sourced by the
# Debian package's and the RPM's tests, which both come from the same
# install rules.
desktop_id=com.talvoweb.VrnCompanion
PACKAGE_FILES=(
  usr/bin/vrn-companion
  "usr/share/applications/$desktop_id.desktop"
  "usr/share/metainfo/$desktop_id.metainfo.xml"
  usr/share/icons/hicolor/16x16/apps/vrn-companion.png usr/share/icons/hicolor/24x24/apps/vrn-companion.png
  usr/share/icons/hicolor/32x32/apps/vrn-companion.png usr/share/icons/hicolor/48x48/apps/vrn-companion.png
  usr/share/icons/hicolor/64x64/apps/vrn-companion.png usr/share/icons/hicolor/scalable/apps/vrn-companion.svg
  usr/share/man/man1/vrn-companion.1.gz
  usr/share/doc/vrn-companion/copyright usr/share/doc/vrn-companion/changelog.gz
)
