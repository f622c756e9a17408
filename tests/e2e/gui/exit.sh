#!/usr/bin/env bash
# Closing the main window, by "Salir" or by the window manager's close button, ends
# the program within a second with status 0, help and version windows open or not.
source "$(dirname "$0")/lib.sh" "$@"

start_display

# Each row: how the main window is closed, then which secondary windows are open.
while read -r way secondary; do
  start_tomerin
  main=$(windows_titled Tomerin)
  case $secondary in
    help+version)
      choose_menu_entry "$main" Ayuda
      choose_menu_entry "$main" Ayuda
      choose_menu_entry "$main" Versión
      windows_titled Ayuda 2 >/dev/null
      windows_titled Version 1 >/dev/null
      ;;
    none) ;;
  esac
  case $way in
    salir)
      choose_menu_entry "$main" Salir
      started=$ENTRY_CHOSEN_AT
      ;;
    close-button)
      started=$(date +%s%3N)
      wmctrl -i -c "$main"
      ;;
  esac
  wait_until 1 has_exited "$TOMERIN_PID" ||
    fail "still running a second after closing the main window by $way with $secondary open"
  elapsed=$(($(date +%s%3N) - started))
  status=0
  wait "$TOMERIN_PID" || status=$?
  [ "$status" = 0 ] || fail "exit status $status after closing by $way with $secondary open: $(cat "$WORK/tomerin.err")"
  [ ! -s "$WORK/tomerin.err" ] || fail "closing by $way printed: $(cat "$WORK/tomerin.err")"
  echo "closed by $way with $secondary open: exited in ${elapsed} ms"
done <<'CASES'
salir none
salir help+version
close-button none
close-button help+version
CASES
