#!/usr/bin/env bash
# Where the data files are found: installed with `cmake --install` into some prefix,
# the program finds them under <prefix>/share/tomerin whatever folder it is started
# from; one whose data files lie beside it, as in the Windows folder, uses those; any
# other looks in the current folder.
source "$(dirname "$0")/lib.sh" "$@"
BUILD=$4

prefix=$WORK/prefix
cmake --install "$BUILD" --prefix "$prefix" >"$WORK/install.log" 2>&1 || fail "cmake --install: $(cat "$WORK/install.log")"
for file in bin/tomerin share/tomerin/icono.ico share/tomerin/icono.png \
  share/applications/tomerin.desktop share/icons/hicolor/256x256/apps/tomerin.png; do
  [ -f "$prefix/$file" ] || fail "not installed: $file"
done
[ "$(identify -format '%wx%h' "$prefix/share/icons/hicolor/256x256/apps/tomerin.png")" = 256x256 ] ||
  fail "the 256x256 hicolor icon is not 256x256"
grep -qx 'Exec=tomerin' "$prefix/share/applications/tomerin.desktop" || fail "desktop entry does not start tomerin"

start_display

# Each row: the program, the folder it starts in, the folder whose files it must use
# ("none" where it must fail for want of them).
mkdir -p "$WORK/elsewhere" "$WORK/loose" "$WORK/with-files" "$WORK/empty" "$WORK/beside"
cp "$TOMERIN" "$WORK/loose/tomerin"
cp "$TOMERIN" "$DATA_DIR/icono.ico" "$DATA_DIR/icono.png" "$WORK/beside/"
cp "$DATA_DIR/icono.ico" "$DATA_DIR/icono.png" "$WORK/with-files/"
while read -r program folder uses; do
  program=${program//WORK/$WORK}
  folder=${folder//WORK/$WORK}
  uses=${uses//WORK/$WORK}
  : >"$WORK/tomerin.err"
  start_tomerin "$program" "$folder"
  if [ "$uses" = none ]; then
    box=$(message_box) || fail "$program in $folder: no message box without data files"
    answer_message_box "$box"
    wait_until 10 has_exited "$TOMERIN_PID" || fail "$program in $folder: started without data files"
    status=0
    wait "$TOMERIN_PID" || status=$?
    [ "$status" != 0 ] || fail "$program in $folder: exit status 0 without data files"
    grep -qF "$folder/icono.ico" "$WORK/tomerin.err" ||
      fail "$program in $folder: did not look in the current folder: $(cat "$WORK/tomerin.err")"
    echo "$program in $folder: exit $status, $(cat "$WORK/tomerin.err")"
  else
    main=$(windows_titled Tomerin)
    [ ! -s "$WORK/tomerin.err" ] || fail "$program in $folder: $(cat "$WORK/tomerin.err")"
    # Once a data file is gone the next window that reads it names where it looked.
    mv "$uses/icono.ico" "$WORK/icono.ico.away"
    choose_menu_entry "$main" Ayuda
    wait_until 5 grep -qF "$uses/icono.ico" "$WORK/tomerin.err" ||
      fail "$program in $folder: did not use $uses: $(cat "$WORK/tomerin.err")"
    mv "$WORK/icono.ico.away" "$uses/icono.ico"
    wmctrl -i -c "$main"
    wait_until 5 has_exited "$TOMERIN_PID" || fail "$program did not end"
    echo "$program in $folder: used $uses"
  fi
done <<'CASES'
WORK/prefix/bin/tomerin / WORK/prefix/share/tomerin
WORK/prefix/bin/tomerin WORK/elsewhere WORK/prefix/share/tomerin
WORK/beside/tomerin WORK/with-files WORK/beside
WORK/loose/tomerin WORK/with-files WORK/with-files
WORK/loose/tomerin WORK/empty none
CASES
