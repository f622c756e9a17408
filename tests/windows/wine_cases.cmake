# The Windows program's cases under Wine, run by this (Linux) build's CTest with the
# label windows. Two fixtures come first: the Windows build itself (Tcl/Tk
# cross-built once, the program, the zip and the installer, in build-windows/ or
# $TOMERIN_WINDOWS_BUILD) and the Wine prefix every case starts from a copy of.
# Each case has an X server and a prefix of its own, so they run side by side.
set(windows_tests ${PROJECT_SOURCE_DIR}/tests/windows)

add_test(NAME windows.build COMMAND bash ${PROJECT_SOURCE_DIR}/tools/windows/build.sh)
# The cross-build takes every core for minutes: run beside it, the timed window and
# typing tests miss their deadlines on a 2-core machine.
set_tests_properties(windows.build PROPERTIES
  LABELS windows FIXTURES_SETUP windows_build TIMEOUT 1800 RUN_SERIAL TRUE)
add_test(NAME windows.prefix COMMAND bash ${windows_tests}/prefix.sh)
set_tests_properties(windows.prefix PROPERTIES
  LABELS windows FIXTURES_SETUP wine_prefix TIMEOUT 300 SKIP_RETURN_CODE 77)

# Each case a test of its own, windows.<script>.<case>. A case spends about 4 s of
# CPU, most of it in the first seconds, while wineserver, the program, Xvfb and a Wine
# probe per poll start together: counted as two cores, so that CTest starts no more
# of them at once than the machine runs without starving their start-up waits.
set(windows_hook_cases
  griego_letters griego_fast griego_diacritics griego_no_row griego_diaeresis
  griego_rho_breathing griego_slash_acute latin_marks alt_y caps_lock caps_lock_alt_y
  control_shortcuts alt_shift_y alt_y_opens_no_menu emacs_command_keys escape)
set(windows_program_cases
  main_window typing escape_stopped_line help_and_version_windows close_ends second_start
  missing_data_file exe_alone missing_lib)
set(windows_installer_cases install_type_uninstall start_at_sign_in)
foreach(script hook program installer)
  foreach(case IN LISTS windows_${script}_cases)
    add_test(NAME windows.${script}.${case} COMMAND bash ${windows_tests}/${script}.sh ${case})
    set_tests_properties(windows.${script}.${case} PROPERTIES
      LABELS windows FIXTURES_REQUIRED "windows_build;wine_prefix" TIMEOUT 240
      PROCESSORS 2 SKIP_RETURN_CODE 77)
  endforeach()
endforeach()

# What needs the build but no Wine.
foreach(case zip_contents resources)
  add_test(NAME windows.program.${case} COMMAND bash ${windows_tests}/program.sh ${case})
  set_tests_properties(windows.program.${case} PROPERTIES
    LABELS windows FIXTURES_REQUIRED windows_build TIMEOUT 60 SKIP_RETURN_CODE 77)
endforeach()
