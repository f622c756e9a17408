# The Debian package: `cpack -G DEB` in the build folder, after building.
set(CPACK_PACKAGE_NAME tomerin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tomerin")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Keyboard for polytonic Greek and Latin long and short vowels in any application")
set(CPACK_PACKAGE_DESCRIPTION
  "Tomerin watches the keys typed on the desktop and, in the mode chosen in its small\n\
Spanish window, turns Latin letters into Greek ones with breathings, accents and iota\n\
subscript, or a dash or an asterisk before a vowel into its long or short form.\n\
In an X11 session it watches the keys of the display; in a Wayland session (and in\n\
X11 by choice) it is an IBus input method, which GNOME selects while it runs.")
set(CPACK_PACKAGE_CONTACT "Tomerin developers <tomerin@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from the binary itself (dpkg-shlibdeps: libibus-1.0-5 among them);
# the font is asked for by name ("Cambria") and only fontconfig's substitution makes it
# metric-compatible; the IBus engine needs the daemon that runs it (ibus), and GNOME
# lists it among the input sources from /usr/share/ibus/component/tomerin.xml.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-crosextra-caladea, ibus")

include(CPack)
