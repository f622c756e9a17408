#!/usr/bin/env bash
# The program from the zip under Wine: its files, its windows, typing through it,
# one copy per session, and the message boxes of a start that cannot go on.
#   program.sh CASE
source "$(dirname "$0")/lib.sh"
case_name=${1:?which case}

# Starts the program in `folder` (default: the unpacked zip's) from another folder,
# so that its data files are found beside the .exe and not in the current folder.
start_tomerin() {
    local folder=${1:-$PROGRAM_DIR}
    (cd "$WORK" && exec "$WINE" "$folder/tomerin.exe") >"$WORK/tomerin.log" 2>&1 &
    TOMERIN_PID=$!
    STARTED_PIDS+=("$TOMERIN_PID")
}
start_tomerin_window() {
    start_tomerin "$@"
    wait_for $STARTUP_LIMIT main_window_shown || fail "no window named Tomerin; $(tail -n 5 "$WORK/tomerin.log")"
    wait_for 10 main_window_mapped || fail "the window named Tomerin is never shown"
}
# The message box the program shows before it ends: its text, after it was answered,
# and the program's exit status.
message_box_of_start() {
    start_tomerin "$@"
    message_box_shown() { [ -n "$(probe dialog Tomerin)" ]; }
    wait_for $STARTUP_LIMIT message_box_shown || fail "no message box; $(tail -n 5 "$WORK/tomerin.log")"
    MESSAGE=$(probe dialog Tomerin | tr -d '\r')
    import -window root "$ARTEFACTS/windows-$case_name.png"
    probe answer Tomerin
    wait_for 10 ended "$TOMERIN_PID" || fail "the program still runs after its message box was answered"
    wait "$TOMERIN_PID"
    STATUS=$?
    STARTED_PIDS=()
}
# The Windows path of a folder in the prefix, as the program names it.
windows_path() { "$WINE" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
x_window_geometry() { xdotool getwindowgeometry "$1" | awk '/Position/ {print $2} /Geometry/ {print $2}' | tr '\n' ' '; }

case $case_name in
zip_contents)
    unpack_zip
    missing= unwanted=
    for file in tomerin.exe icono.ico icono.png lib/tcl8.6/init.tcl lib/tk8.6/tk.tcl \
        lib/tcl8.6/encoding/cp1252.enc lib/tcl8.6/encoding/cp1253.enc licencias/Tcl.txt \
        licencias/Tk.txt licencias/GCC-runtime.txt licencias/mingw-w64.txt; do
        [ -s "$PROGRAM_DIR/$file" ] || missing="$missing $file"
    done
    for file in lib/tk8.6/demos lib/tcl8.6/tzdata lib/tcl8.6/encoding/euc-jp.enc; do
        [ -e "$PROGRAM_DIR/$file" ] && unwanted="$unwanted $file"
    done
    [ -z "$missing$unwanted" ] || fail "missing:${missing:- none}; not wanted:${unwanted:- none}"
    grep -q "Regents of the University" "$PROGRAM_DIR/licencias/Tcl.txt" ||
        fail "licencias/Tcl.txt is not Tcl's licence"
    grep -q "GCC Runtime Library Exception" "$PROGRAM_DIR/licencias/GCC-runtime.txt" ||
        fail "licencias/GCC-runtime.txt lacks the runtime exception"
    ;;
resources)
    # What Windows reads from the .exe itself: the manifest and the version.
    exe=$BUILD/cmake/bin/tomerin.exe
    command -v wrestool >/dev/null || { echo "SKIP: needs wrestool (icoutils)"; exit $SKIP; }
    manifest=$(wrestool -x --raw --type=24 --name=1 "$exe")
    for entry in '<dpiAwareness[^>]*>PerMonitorV2' '<activeCodePage[^>]*>UTF-8' \
        'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' 'level="asInvoker"'; do
        grep -q "$entry" <<<"$manifest" || fail "the manifest lacks $entry"
    done
    version=$(wrestool -x --raw --type=16 "$exe" | iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr '\0' '\n')
    project_version=$(sed -n 's/^project(tomerin VERSION \([0-9.]*\).*/\1/p' "$TOP/CMakeLists.txt")
    for entry in "ProductName" "Tomerin" "FileDescription" "politónico" "ProductVersion" \
        "$project_version"; do
        grep -qF "$entry" <<<"$version" || fail "the version resource lacks \"$entry\""
    done
    sections=$(x86_64-w64-mingw32-objdump -h "$exe")
    headers=$(x86_64-w64-mingw32-objdump -p "$exe")
    grep -q '\.debug' <<<"$sections" && fail "the release build keeps its debug sections"
    grep -q 'Resource Directory \[\.rsrc\]' <<<"$headers" || fail "objdump sees no resources"
    echo "tomerin.exe: $(stat -c %s "$exe") bytes, no debug sections; manifest and version $project_version"
    ;;
main_window)
    start_session
    unpack_zip
    start_tomerin_window
    shot=$ARTEFACTS/windows-main-window.png
    stable_screenshot "$(main_window)" "$shot"
    colours=$(/usr/bin/convert "$shot" -format %k info:)
    [ "${colours:-0}" -gt 100 ] || fail "only $colours colours in $shot"
    echo "screenshot: $shot"
    ;;
typing)
    start_session
    start_notepad
    unpack_zip
    start_tomerin_window
    focus_notepad
    xdotool key alt+y
    type_keys "<a"
    expect_text "ἁ"
    stable_screenshot "$(main_window)" "$ARTEFACTS/windows-after-alt-y.png"
    xdotool key alt+y
    type_keys "a"
    expect_text "ἁa"
    ;;
escape_stopped_line)
    # Escape stops the keyboard: the main window says so in a line of its own.
    start_session
    unpack_zip
    start_tomerin_window
    height_of_main() { xwininfo -id "$(main_window)" | awk '/Height:/ {print $2}'; }
    watching_height=$(height_of_main)
    main_window_taller() { [ "$(height_of_main)" -gt $((watching_height + 20)) ]; }
    # Wine's hook sees the keys that reach one of its windows: the X focus is put on
    # one, wherever the pointer rests.
    xdotool windowfocus --sync "$(main_window)"
    xdotool key Escape
    wait_for 10 main_window_taller || fail "the main window's height stayed $watching_height"
    stable_screenshot "$(main_window)" "$ARTEFACTS/windows-main-window-stopped.png"
    ;;
help_and_version_windows)
    # Archivo > Ayuda and Archivo > Versión: each window with the icon, beside the
    # main window and not on top of each other.
    start_session
    unpack_zip
    start_tomerin_window
    main=$(main_window)
    window_titled() { xdotool search --name "^$1\$" >/dev/null 2>&1; }
    # Clicks Archivo, then, once its menu is shown, the entry at height $1; a click that
    # came before Tk was ready for it is tried again.
    open_entry() {
        local tries
        for tries in 1 2 3 4 5; do
            xdotool mousemove --window "$main" 27 10 click 1
            if wait_for 3 probe menu; then
                xdotool mousemove --window "$main" 40 "$1" click 1
                wait_for 3 window_titled "$2" && return 0
            fi
            # A click on the window's picture closes a menu left open; Escape would stop
            # the keyboard.
            xdotool mousemove --window "$main" 300 80 click 1
        done
        import -window root "$ARTEFACTS/windows-menu-failed.png"
        fail "Archivo > $2 opened no window: $(cat "$WORK/tomerin.log")"
    }
    open_entry 32 Ayuda
    import -window root "$ARTEFACTS/windows-after-ayuda.png"
    open_entry 52 Version
    help=$(xdotool search --name '^Ayuda$' | head -n1)
    version=$(xdotool search --name '^Version$' | head -n1)
    stable_screenshot "$help" "$ARTEFACTS/windows-help-window.png"
    import -window root "$ARTEFACTS/windows-desktop.png"
    has_icon() {
        local icons
        icons=$(xprop -id "$1" _NET_WM_ICON 2>/dev/null)
        grep -q 'Icon (32 x 32)' <<<"$icons"
    }
    has_icon "$main" && has_icon "$help" || fail "no 32 x 32 icon on the main or help window"
    read -r main_pos main_size < <(x_window_geometry "$main")
    read -r help_pos help_size < <(x_window_geometry "$help")
    read -r version_pos _ < <(x_window_geometry "$version")
    main_right=$(( ${main_pos%,*} + ${main_size%x*} ))
    [ "${help_pos%,*}" -ge "$main_right" ] || fail "the help window at $help_pos is not beside the main window ($main_pos, $main_size)"
    [ "${version_pos%,*}" -ge "$main_right" ] || fail "the version window at $version_pos is not beside the main window"
    [ "${version_pos#*,}" -ge $(( ${help_pos#*,} + ${help_size#*x} )) ] ||
        fail "the version window at $version_pos covers the help window ($help_pos, $help_size)"
    echo "main $main_pos $main_size, help $help_pos, version $version_pos"
    ;;
close_ends)
    start_session
    unpack_zip
    start_tomerin_window
    probe close Tomerin
    wait_for 10 ended "$TOMERIN_PID" || fail "closing the main window does not end the program"
    ;;
second_start)
    # A second start brings the first window to the front and ends; one hook types.
    start_session
    start_notepad
    unpack_zip
    start_tomerin_window
    first_pid=$TOMERIN_PID
    focus_notepad
    start_tomerin
    wait_for 20 ended "$TOMERIN_PID" || fail "the second copy still runs"
    wait "$TOMERIN_PID"
    status=$?
    [ "$status" = 0 ] || fail "the second copy ended with status $status: $(cat "$WORK/tomerin.log")"
    ended "$first_pid" && fail "the first copy ended"
    [ "$(probe count Tomerin)" = 1 ] || fail "$(probe count Tomerin) windows titled Tomerin"
    foreground_is_tomerin() { [ "$(probe foreground)" = Tomerin ]; }
    wait_for 10 foreground_is_tomerin || fail "the foreground window is \"$(probe foreground)\", not Tomerin's"
    focus_notepad
    xdotool key alt+y
    type_keys "ab<a"
    expect_text "αβἁ"
    ;;
missing_data_file | exe_alone | missing_lib)
    start_session
    unpack_zip
    folder=$PROGRAM_DIR
    case $case_name in
    missing_data_file)
        rm "$folder/icono.png"
        expected=("icono.png" "$(windows_path "$folder")" "vuelva a instalar Tomerin")
        ;;
    exe_alone)
        # The usual mistake: tomerin.exe copied alone to the desktop.
        folder="$WINEPREFIX/drive_c/users/$(id -un)/Desktop/Tomerin sólo"
        mkdir -p "$folder"
        cp "$PROGRAM_DIR/tomerin.exe" "$folder/"
        expected=("Faltan los archivos icono.ico y icono.png" "acceso directo")
        ;;
    missing_lib)
        rm -r "$folder/lib"
        expected=("Tcl/Tk" "init.tcl" "la carpeta lib")
        ;;
    esac
    message_box_of_start "$folder"
    [ "$STATUS" != 0 ] || fail "exit status 0"
    for fragment in "${expected[@]}"; do
        grep -qiF -- "$fragment" <<<"$MESSAGE" || fail "the message box does not say \"$fragment\": $MESSAGE"
    done
    grep -q "^tomerin: " "$WORK/tomerin.log" || fail "no line on stderr"
    echo "message box: $MESSAGE"
    ;;
*)
    fail "no case $case_name"
    ;;
esac
echo "PASS: $case_name"
