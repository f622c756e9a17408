#!/usr/bin/env bash
# End-to-end test of the Windows build under Wine, on an Xvfb server of its own and
# a fresh Wine prefix: keys are typed with XTEST into Wine's notepad and the text is
# read back from notepad's edit control. Screenshots are kept in
# build-windows/test-artefacts/. Ends with "N passed, M failed".
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${TOMERIN_WINDOWS_BUILD:-$top/build-windows}

if ! bash "$top/tools/windows/build.sh" >/dev/null; then
    echo "FAIL  the Windows build"
    echo "0 passed, 1 failed"
    exit 1
fi
build=$(cd "$build" && pwd)
helpers=$build/cmake/tests/windows
artefacts=$build/test-artefacts
mkdir -p "$artefacts"

wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || wineserver=/usr/lib/wine/wineserver64

work=$(mktemp -d)
xvfb_pid= notepad_pid= driver_pid= gui_pid= menu_pid=
cleanup() {
    exec 7>&- 2>/dev/null
    local pid
    for pid in $gui_pid $menu_pid $driver_pid $notepad_pid; do kill "$pid" 2>/dev/null; done
    [ -d "$work/prefix" ] && WINEPREFIX=$work/prefix "$wineserver" -k 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0
pass() { echo "PASS  $1"; passed=$((passed + 1)); }
fail() { echo "FAIL  $1: $2"; failed=$((failed + 1)); }
finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local limit=$1 start=$SECONDS
    shift
    until "$@"; do
        [ $((SECONDS - start)) -lt "$limit" ] || return 1
        sleep 0.1
    done
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
if ! wait_for 10 test -s "$work/display"; then
    fail "Xvfb starts" "$(cat "$work/xvfb.log")"
    finish
fi
export DISPLAY=:$(head -n1 "$work/display")
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$wine" wineboot -i >"$work/wineboot.log" 2>&1
if [ ! -d "$WINEPREFIX/drive_c/windows" ]; then
    fail "Wine prefix is made" "$(tail -n 5 "$work/wineboot.log")"
    finish
fi

probe() { "$wine" "$helpers/window_probe.exe" "$@" 2>/dev/null; }
"$wine" notepad.exe >"$work/notepad.log" 2>&1 &
notepad_pid=$!
notepad_x_window() { xdotool search --name 'Notepad$' 2>/dev/null | head -n1; }
notepad_x_window_shown() { [ -n "$(notepad_x_window)" ]; }
if ! wait_for 30 probe focus || ! wait_for 10 notepad_x_window_shown; then
    fail "notepad starts" "no notepad window"
    finish
fi
notepad_window=$(notepad_x_window)

notepad_shows() { [ "$(probe text)" = "$1" ]; }
# check NAME EXPECTED: waits for notepad to show EXPECTED, and to still show it a
# moment later, when any late output would have arrived.
check() {
    if wait_for 10 notepad_shows "$2" && sleep 0.3 && notepad_shows "$2"; then
        pass "$1"
    else
        fail "$1" "expected \"$2\", notepad shows \"$(probe text)\""
    fi
}
# Without a window manager the X focus follows the pointer, which may rest on
# Tomerin's window; notepad gets the X focus as well as the Windows one.
start_case() {
    probe clear
    probe focus
    xdotool windowfocus --sync "$notepad_window"
}
type_keys() { xdotool type --delay 20 -- "$1"; }

# --- the keyboard engine on the Windows hook, modes chosen by the test -----------
mkfifo "$work/driver-input"
: >"$work/driver.out"
"$wine" "$helpers/hook_driver.exe" <"$work/driver-input" >"$work/driver.out" 2>"$work/driver.err" &
driver_pid=$!
exec 7>"$work/driver-input"
# The driver's C runtime ends its lines with CR LF.
driver_said() { tr -d '\r' <"$work/driver.out" | grep -qx "$1"; }
choose_mode() {
    : >"$work/driver.out"
    echo "$1" >&7
    wait_for 10 driver_said "mode $1"
}
if ! wait_for 30 driver_said ready; then
    fail "the keyboard hook starts" "$(cat "$work/driver.err")"
    finish
fi

start_case && choose_mode griego
type_keys "Logos kai yuch"
check "Griego: letters" "Λογοσ και ψυχη"

start_case
xdotool type --delay 1 "logos kai logos"
check "Griego: typing with 1 ms between keys loses no key" "λογοσ και λογοσ"

start_case
type_keys "<a >e'^>w '^<h"
check "Griego: diacritics compose with the next vowel, in any order" "ἁ ἐᾦ ᾗ"

start_case
type_keys "^e'o"
check "Griego: a combination with no row gives the vowel and its marks" "ε͂οͅ"

start_case && choose_mode latin
type_keys "-a*o-b-A--u*y"
check "Latín: -a, *o, -A and *y give the marked vowels, other letters lose the sign" "$(printf '\u0101\u014f' )b$(printf '\u0100\u016by\u0306')"

start_case && choose_mode normal
: >"$work/driver.out"
xdotool key alt+y
if wait_for 10 driver_said "mode griego"; then
    type_keys "la"
    xdotool key alt+y
    wait_for 10 driver_said "mode normal"
    type_keys "la"
    check "Alt+Y switches to Griego and back" "λαla"
else
    fail "Alt+Y switches to Griego and back" "the mode stayed $(cat "$work/driver.out")"
fi

start_case && choose_mode griego
xdotool key Caps_Lock
type_keys "la"
xdotool key Caps_Lock
type_keys "la"
check "Griego: Caps Lock gives capitals" "ΛΑλα"

start_case
type_keys "la"
xdotool key ctrl+a ctrl+c End
type_keys "b"
check "Griego: Control shortcuts are neither erased nor remapped" "λαβ"

start_case && choose_mode normal
: >"$work/driver.out"
# Right Alt + Y is left out: Wine reports right Alt as left Alt and right Alt.
xdotool key alt+shift+y
type_keys "la"
check "Alt + Shift + Y does not switch the mode" "la"

start_case && choose_mode griego
type_keys '"i"u`"i'
check "Griego: the diaeresis key" "$(printf '\u03ca\u03cb\u1fd2')"

start_case
type_keys "<rhtwr <R"
check "Griego: a breathing goes onto rho" "$(printf '\u1fe5\u03b7\u03c4\u03c9\u03c1 \u1fec')"

start_case
type_keys 'l/ogos /A "/i'
check "Griego: / is the acute on the US layout" "$(printf '\u03bb\u1f79\u03b3\u03bf\u03c3 \u0386 \u1fd3')"

start_case && choose_mode normal
: >"$work/driver.out"
xdotool key Caps_Lock
xdotool key alt+y
if wait_for 10 driver_said "mode griego"; then
    type_keys "a"
    xdotool key Caps_Lock
    type_keys "a"
    check "Caps Lock + Alt+Y switches to Griego, and its Y types no Ψ" "Αα"
else
    xdotool key Caps_Lock
    fail "Caps Lock + Alt+Y switches to Griego, and its Y types no Ψ" "the mode stayed $(cat "$work/driver.out")"
fi

# --- left Alt + Y is Tomerin's alone: a program's "Ayuda" menu does not open -----
choose_mode normal
: >"$work/menu.out"
# Appending, so that emptying the file between cases leaves no gap of zeros.
"$wine" "$helpers/menu_window.exe" >>"$work/menu.out" 2>"$work/menu.err" &
menu_pid=$!
menu_said() { tr -d '\r' <"$work/menu.out" | grep -qx "$1"; }
menu_x_window() { xdotool search --name '^tomerin-menu$' 2>/dev/null | head -n1; }
menu_x_window_shown() { [ -n "$(menu_x_window)" ]; }
if wait_for 30 menu_said ready && wait_for 10 menu_x_window_shown; then
    xdotool windowfocus --sync "$(menu_x_window)"
    # A lone Alt opens the menu bar, as in any Windows program: the window reports it.
    xdotool key Alt_L
    if wait_for 5 menu_said "menu bar"; then
        sleep 0.5
        : >"$work/menu.out"
        : >"$work/driver.out"
        xdotool key alt+y
        if wait_for 10 driver_said "mode griego" && sleep 1 && [ ! -s "$work/menu.out" ]; then
            pass "left Alt + Y switches the mode and opens no menu of the program, nor types into it"
        else
            fail "left Alt + Y switches the mode and opens no menu of the program, nor types into it" \
                "driver: $(tr -d '\r' <"$work/driver.out" | xargs), window: $(tr -d '\r' <"$work/menu.out" | xargs)"
        fi
    else
        fail "the menu window reports its menu bar" "$(tr -d '\r' <"$work/menu.out" | xargs)"
    fi
else
    fail "the menu window starts" "$(cat "$work/menu.err")"
fi
kill "$menu_pid" 2>/dev/null
wait "$menu_pid" 2>/dev/null
menu_pid=

start_case && choose_mode griego
type_keys "la"
: >"$work/driver.out"
xdotool key Escape
type_keys "la"
check "Escape ends the watching of keys" "λαla"
if wait_for 5 driver_said stopped; then
    echo resume >&7
    if wait_for 10 driver_said resumed; then
        type_keys "la"
        check "choosing a keyboard after Escape starts the watching again" "λαlaλα"
    else
        fail "choosing a keyboard after Escape starts the watching again" "$(cat "$work/driver.err")"
    fi
else
    fail "Escape is reported to the window" "the driver said: $(tr -d '\r' <"$work/driver.out" | xargs)"
fi
xdotool key Escape

ended() { ! kill -0 "$1" 2>/dev/null; }
echo quit >&7
exec 7>&-
if wait_for 10 ended "$driver_pid"; then
    pass "the hook's thread ends when the program asks after Escape"
    driver_pid=
else
    fail "the hook's thread ends when the program asks after Escape" "the driver still runs"
fi

# --- the program from the zip ------------------------------------------------------
unpacked=$work/unpacked
mkdir -p "$unpacked"
unzip -q "$build/tomerin-windows-x64.zip" -d "$unpacked"
missing= unwanted=
for file in tomerin.exe icono.ico icono.png lib/tcl8.6/init.tcl lib/tk8.6/tk.tcl \
    lib/tcl8.6/encoding/cp1252.enc lib/tcl8.6/encoding/cp1253.enc; do
    [ -e "$unpacked/tomerin/$file" ] || missing="$missing $file"
done
for file in lib/tk8.6/demos lib/tcl8.6/tzdata lib/tcl8.6/encoding/euc-jp.enc; do
    [ -e "$unpacked/tomerin/$file" ] && unwanted="$unwanted $file"
done
if [ -z "$missing$unwanted" ]; then
    pass "the zip holds the program, its data files and a trimmed Tcl/Tk"
else
    fail "the zip holds the program, its data files and a trimmed Tcl/Tk" \
        "missing:${missing:- none}; not wanted:${unwanted:- none}"
fi
# Started from another folder: the data files are found beside the .exe.
(cd "$work" && exec "$wine" "$unpacked/tomerin/tomerin.exe" >"$work/gui.log" 2>&1) &
gui_pid=$!
main_window() { xdotool search --name '^Tomerin$' 2>/dev/null | head -n1; }
main_window_shown() { [ -n "$(main_window)" ]; }
if wait_for 30 main_window_shown; then
    # Tk maps the window before it has drawn all of it.
    sleep 2
    shot=$artefacts/windows-main-window.png
    import -window "$(main_window)" "$shot"
    colours=$(/usr/bin/convert "$shot" -format %k info:)
    if [ "${colours:-0}" -gt 100 ]; then
        pass "the main window opens with its picture and texts (screenshot: $shot)"
    else
        fail "the main window opens with its picture and texts" "only $colours colours in $shot"
    fi
    start_case
    xdotool key alt+y
    type_keys "<a"
    check "the program: Alt+Y then <a gives ἁ" "ἁ"
    import -window "$(main_window)" "$artefacts/windows-after-alt-y.png"
    xdotool key alt+y
    type_keys "a"
    check "the program: Alt+Y again gives back plain letters" "ἁa"
    # Escape stops the keyboard: the main window says so in a line of its own.
    read -r _ watching_height < <(xwininfo -id "$(main_window)" | awk '/Height:/ {print "h", $2}')
    main_window_taller() {
        local height
        read -r _ height < <(xwininfo -id "$(main_window)" | awk '/Height:/ {print "h", $2}')
        [ "$height" -gt $((watching_height + 20)) ]
    }
    xdotool key Escape
    if wait_for 10 main_window_taller; then
        sleep 1
        import -window "$(main_window)" "$artefacts/windows-main-window-stopped.png"
        pass "after Escape the main window says the keyboard is stopped"
    else
        fail "after Escape the main window says the keyboard is stopped" "its height stayed $watching_height"
    fi
    # Archivo, then its first entry, Ayuda: the help window with its icon.
    xdotool mousemove --window "$(main_window)" 27 10 click 1
    sleep 0.5
    xdotool mousemove --window "$(main_window)" 40 32 click 1
    help_window_shown() { xdotool search --name '^Ayuda$' >/dev/null 2>&1; }
    if wait_for 10 help_window_shown; then
        sleep 1
        import -window "$(xdotool search --name '^Ayuda$' | head -n1)" \
            "$artefacts/windows-help-window.png"
        pass "Archivo > Ayuda opens the help window"
        # Wine hands a window's icon on to its X window.
        has_icon() { xprop -id "$1" _NET_WM_ICON 2>/dev/null | grep -q 'Icon (32 x 32)'; }
        if has_icon "$(main_window)" && has_icon "$(xdotool search --name '^Ayuda$' | head -n1)"
        then
            pass "the main and help windows carry the icon"
        else
            fail "the main and help windows carry the icon" "no 32 x 32 icon on their X windows"
        fi
    else
        fail "Archivo > Ayuda opens the help window" "no window named Ayuda"
    fi
    if probe close Tomerin && wait_for 10 ended "$gui_pid"; then
        pass "closing the main window ends the program, hook and all"
        gui_pid=
    else
        fail "closing the main window ends the program, hook and all" "it still runs"
    fi
else
    fail "the main window opens" "no window named Tomerin; $(tail -n 5 "$work/gui.log")"
fi

finish
