# The Windows distribution, from what `cmake --install` puts in the program's folder:
# tomerin.exe with its data files, the Tcl/Tk scripts it needs and the licences of
# what it ships. `cpack -G ZIP` makes tomerin-windows-x64.zip (one folder, tomerin),
# and the target `installer` the per-user installer, built with Debian's NSIS.

# Tcl/Tk's scripts without demos, time zones, the clock's translations, old packages
# and the encodings no Windows system uses.
install(DIRECTORY ${TOMERIN_TCLTK_PREFIX}/lib/tcl8.6 DESTINATION lib
  PATTERN tzdata EXCLUDE PATTERN msgs EXCLUDE PATTERN http1.0 EXCLUDE PATTERN opt0.4 EXCLUDE
  PATTERN encoding EXCLUDE)
install(DIRECTORY ${TOMERIN_TCLTK_PREFIX}/lib/tcl8.6/encoding/ DESTINATION lib/tcl8.6/encoding
  FILES_MATCHING PATTERN "cp*.enc" PATTERN "ascii.enc")
install(DIRECTORY ${TOMERIN_TCLTK_PREFIX}/lib/tk8.6 DESTINATION lib
  PATTERN demos EXCLUDE PATTERN images EXCLUDE PATTERN tkAppInit.c EXCLUDE)
file(GLOB tomerin_msgcat ${TOMERIN_TCLTK_PREFIX}/lib/tcl8/8.5/msgcat-*.tm)
install(FILES ${tomerin_msgcat} DESTINATION lib/tcl8/8.5)

# The licences of the code inside tomerin.exe: Tcl and Tk (from Debian's sources, put
# beside the libraries by tools/windows/build.sh), GCC's runtime (libgcc, libstdc++,
# under the GCC Runtime Library Exception) and mingw-w64's (its C runtime and
# winpthreads), as Debian documents them.
set(tomerin_licences
  "${TOMERIN_TCLTK_PREFIX}/share/licenses/tcl.terms|Tcl.txt"
  "${TOMERIN_TCLTK_PREFIX}/share/licenses/tk.terms|Tk.txt"
  "/usr/share/doc/gcc-mingw-w64-base/copyright|GCC-runtime.txt"
  "/usr/share/common-licenses/GPL-3|GPL-3.txt"
  "/usr/share/doc/mingw-w64-common/copyright|mingw-w64.txt")
foreach(licence IN LISTS tomerin_licences)
  string(REPLACE "|" ";" licence "${licence}")
  list(GET licence 0 licence_file)
  list(GET licence 1 licence_name)
  if(NOT EXISTS "${licence_file}")
    message(FATAL_ERROR "No licence text at ${licence_file}; build with tools/windows/build.sh")
  endif()
  install(FILES "${licence_file}" DESTINATION licencias RENAME "${licence_name}")
endforeach()

set(CPACK_PACKAGE_NAME tomerin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tomerin")
set(CPACK_GENERATOR ZIP)
# The zip holds one folder, "tomerin".
set(CPACK_PACKAGE_FILE_NAME tomerin-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX /tomerin)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
include(CPack)

find_program(TOMERIN_MAKENSIS makensis)
if(TOMERIN_MAKENSIS)
  set(installer_stage ${PROJECT_BINARY_DIR}/installer/stage)
  set(installer_lists ${PROJECT_BINARY_DIR}/installer/lists)
  set(TOMERIN_INSTALLER ${PROJECT_BINARY_DIR}/tomerin-windows-x64-instalador.exe)
  add_custom_target(installer
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${installer_stage} ${installer_lists}
    COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${installer_stage}
    COMMAND ${CMAKE_COMMAND} -DSTAGE=${installer_stage} -DOUT=${installer_lists}
            -P ${PROJECT_SOURCE_DIR}/packaging/windows/file_lists.cmake
    COMMAND ${TOMERIN_MAKENSIS} -V2 -INPUTCHARSET UTF8
            -DVERSION=${PROJECT_VERSION} -DLISTS=${installer_lists}
            -DICON=${PROJECT_SOURCE_DIR}/resources/icono.ico -DOUTFILE=${TOMERIN_INSTALLER}
            ${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi
    BYPRODUCTS ${TOMERIN_INSTALLER}
    DEPENDS tomerin
    COMMENT "Building the installer ${TOMERIN_INSTALLER}"
    VERBATIM)
else()
  add_custom_target(installer
    COMMAND ${CMAKE_COMMAND} -E echo "makensis not found (Debian: nsis); cannot build the installer"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()
