# Tcl/Tk 8.6 for the Windows build: the static libraries that tools/windows/build.sh
# cross-builds into TOMERIN_TCLTK_PREFIX, as the target tomerin_tcltk.
set(TOMERIN_TCLTK_PREFIX "" CACHE PATH "Where tools/windows/build.sh installed Tcl/Tk for Windows")
if(NOT EXISTS "${TOMERIN_TCLTK_PREFIX}/include/tk.h")
  message(FATAL_ERROR "No Tcl/Tk for Windows in TOMERIN_TCLTK_PREFIX=\"${TOMERIN_TCLTK_PREFIX}\"; "
                      "build with tools/windows/build.sh")
endif()

add_library(tomerin_tcltk INTERFACE)
target_include_directories(tomerin_tcltk SYSTEM INTERFACE "${TOMERIN_TCLTK_PREFIX}/include")
# Without it tcl.h declares the library's functions as imported from a DLL.
target_compile_definitions(tomerin_tcltk INTERFACE STATIC_BUILD)
target_link_libraries(tomerin_tcltk INTERFACE
  "${TOMERIN_TCLTK_PREFIX}/lib/libtk86.a"
  "${TOMERIN_TCLTK_PREFIX}/lib/libtkstub86.a"
  "${TOMERIN_TCLTK_PREFIX}/lib/libtcl86.a"
  "${TOMERIN_TCLTK_PREFIX}/lib/libtclstub86.a"
  netapi32 kernel32 user32 advapi32 userenv ws2_32 gdi32 comdlg32 imm32 comctl32 shell32
  uuid ole32 oleaut32)

# A static Tk loads its cursors and bitmaps from the program's own resources.
set(TOMERIN_TK_RESOURCES "${TOMERIN_TCLTK_PREFIX}/share/tk-resources")
