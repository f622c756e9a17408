#!/usr/bin/env bash
# The keyboard engine on the Windows hook, without the window: the hook driver lets
# the case choose a mode as the radio buttons would, and reports the modes Alt+Y
# chooses; keys are typed with XTEST into Wine's notepad and read back from its
# edit control.   hook.sh CASE
source "$(dirname "$0")/lib.sh"
case_name=${1:?which case}

start_session
start_notepad

mkfifo "$WORK/driver-input"
: >"$WORK/driver.out"
"$WINE" "$HELPERS/hook_driver.exe" <"$WORK/driver-input" >"$WORK/driver.out" 2>"$WORK/driver.err" &
driver_pid=$!
STARTED_PIDS+=("$driver_pid")
exec 7>"$WORK/driver-input"
# The driver's C runtime ends its lines with CR LF.
driver_said() { tr -d '\r' <"$WORK/driver.out" | grep -qx "$1"; }
choose_mode() {
    : >"$WORK/driver.out"
    echo "$1" >&7
    wait_for 10 driver_said "mode $1" || fail "the driver did not take mode $1"
}
wait_for $STARTUP_LIMIT driver_said ready || fail "the keyboard hook did not start: $(cat "$WORK/driver.err")"

focus_notepad
# The test window, of the window class given (its own otherwise), started and given
# the focus; what it reports goes to menu.out, and its pid to menu_pid.
menu_said() { tr -d '\r' <"$WORK/menu.out" | grep -qx "$1"; }
menu_x_window() { xdotool search --name '^tomerin-menu$' 2>/dev/null | head -n1; }
menu_x_window_shown() { [ -n "$(menu_x_window)" ]; }
start_menu_window() {
    # Appending, so that emptying the file between steps leaves no gap of zeros.
    : >"$WORK/menu.out"
    "$WINE" "$HELPERS/menu_window.exe" "$@" >>"$WORK/menu.out" 2>"$WORK/menu.err" &
    menu_pid=$!
    STARTED_PIDS+=("$menu_pid")
    wait_for $STARTUP_LIMIT menu_said ready && wait_for 10 menu_x_window_shown ||
        fail "the ${1:-menu} window did not start: $(cat "$WORK/menu.err")"
    xdotool windowfocus --sync "$(menu_x_window)"
}

case $case_name in
griego_letters)
    choose_mode griego
    type_keys "Logos kai yuch"
    expect_text "Λογοσ και ψυχη"
    ;;
griego_fast)
    # 1 ms between keys loses no key.
    choose_mode griego
    xdotool type --delay 1 "logos kai logos"
    expect_text "λογοσ και λογοσ"
    ;;
griego_diacritics)
    # Diacritics compose with the next vowel, in any order.
    choose_mode griego
    type_keys "<a >e'^>w '^<h"
    expect_text "ἁ ἐᾦ ᾗ"
    ;;
griego_no_row)
    # A combination with no row gives the vowel and its marks.
    choose_mode griego
    type_keys "^e'o"
    expect_text "ε͂οͅ"
    ;;
latin_marks)
    # -a, *o, -A and *y give the marked vowels, other letters lose the sign.
    choose_mode latin
    type_keys "-a*o-b-A--u*y"
    expect_text "$(printf '\u0101\u014f')b$(printf '\u0100\u016by\u0306')"
    ;;
griego_diaeresis)
    choose_mode griego
    type_keys '"i"u`"i'
    expect_text "$(printf '\u03ca\u03cb\u1fd2')"
    ;;
griego_rho_breathing)
    # A breathing goes onto rho.
    choose_mode griego
    type_keys "<rhtwr <R"
    expect_text "$(printf '\u1fe5\u03b7\u03c4\u03c9\u03c1 \u1fec')"
    ;;
griego_slash_acute)
    # / is the acute on the US layout.
    choose_mode griego
    type_keys 'l/ogos /A "/i'
    expect_text "$(printf '\u03bb\u1f79\u03b3\u03bf\u03c3 \u0386 \u1fd3')"
    ;;
caps_lock_alt_y)
    # Caps Lock + Alt+Y switches to Griego, and its Y types no Ψ.
    choose_mode normal
    : >"$WORK/driver.out"
    xdotool key Caps_Lock
    xdotool key alt+y
    if ! wait_for 10 driver_said "mode griego"; then
        xdotool key Caps_Lock
        fail "the mode stayed $(cat "$WORK/driver.out")"
    fi
    type_keys "a"
    xdotool key Caps_Lock
    type_keys "a"
    expect_text "Αα"
    ;;
alt_y_opens_no_menu)
    # Left Alt + Y is Tomerin's alone: a program's "Ayuda" menu does not open, nor
    # does the Y reach it.
    choose_mode normal
    start_menu_window
    # A lone Alt opens the menu bar, as in any Windows program: the window reports it,
    # and that it left it again.
    xdotool key Alt_L
    wait_for 5 menu_said "menu bar" || fail "the menu window does not report its menu bar: $(tr -d '\r' <"$WORK/menu.out" | xargs)"
    wait_for 5 menu_said "menu left" || fail "the menu window never left its menu bar: $(tr -d '\r' <"$WORK/menu.out" | xargs)"
    : >"$WORK/menu.out"
    : >"$WORK/driver.out"
    xdotool key alt+y
    wait_for 10 driver_said "mode griego" || fail "Alt+Y did not switch the mode: $(tr -d '\r' <"$WORK/driver.out" | xargs)"
    # A digit typed after Alt+Y reaches the window after whatever Alt+Y did there; in
    # an open menu it would not reach it at all.
    xdotool key 1
    wait_for 10 menu_said "char U+0031" || fail "the key after Alt+Y did not reach the window, which saw: $(tr -d '\r' <"$WORK/menu.out" | xargs)"
    [ "$(tr -d '\r' <"$WORK/menu.out")" = "char U+0031" ] || fail "the window saw: $(tr -d '\r' <"$WORK/menu.out" | xargs)"
    ;;
emacs_command_keys)
    # In a window of Emacs's class, the keys of a command begun with a prefix key or a
    # numeric argument are Emacs's: C-x o and C-u 3 reach it as typed, with no
    # Backspace and no Greek letter of ours; the a after C-u 3, which Emacs inserts
    # three times, gets three Backspaces and three α (the window, no Emacs, shows it
    # once); the b after them is Greek again. In a window of another class the o is
    # replaced, and the a once.
    choose_mode griego
    for class in Emacs TomerinMenuWindow; do
        start_menu_window "$class"
        : >"$WORK/menu.out"
        xdotool key --delay 20 ctrl+x o ctrl+u 3 a b
        if [ "$class" = Emacs ]; then
            expected="U+0018 U+006F U+0015 U+0033 U+0061 U+0008 U+0008 U+0008 U+03B1 U+03B1 U+03B1 U+0062 U+0008 U+03B2"
        else
            expected="U+0018 U+006F U+0008 U+03BF U+0015 U+0033 U+0061 U+0008 U+03B1 U+0062 U+0008 U+03B2"
        fi
        menu_chars() { tr -d '\r' <"$WORK/menu.out" | sed -n 's/^char //p' | xargs; }
        menu_saw_all() { [ "$(menu_chars)" = "$expected" ]; }
        wait_for 10 menu_saw_all || fail "the $class window saw $(menu_chars), not $expected"
        "$WINE" "$HELPERS/window_probe.exe" close tomerin-menu 2>/dev/null
        wait_for 10 ended "$menu_pid" || fail "the $class window did not close"
    done
    ;;
alt_y)
    choose_mode normal
    : >"$WORK/driver.out"
    xdotool key alt+y
    wait_for 10 driver_said "mode griego" || fail "Alt+Y left the mode $(cat "$WORK/driver.out")"
    type_keys "la"
    xdotool key alt+y
    wait_for 10 driver_said "mode normal" || fail "Alt+Y again left the mode $(cat "$WORK/driver.out")"
    type_keys "la"
    expect_text "λαla"
    ;;
caps_lock)
    choose_mode griego
    xdotool key Caps_Lock
    type_keys "la"
    xdotool key Caps_Lock
    type_keys "la"
    expect_text "ΛΑλα"
    ;;
control_shortcuts)
    # Control shortcuts are neither erased nor remapped.
    choose_mode griego
    type_keys "la"
    xdotool key ctrl+a ctrl+c End
    type_keys "b"
    expect_text "λαβ"
    ;;
alt_shift_y)
    # Right Alt + Y is left out: Wine reports right Alt as left Alt and right Alt.
    choose_mode normal
    xdotool key alt+shift+y
    type_keys "la"
    expect_text "la"
    tr -d '\r' <"$WORK/driver.out" | grep -q "mode griego" && fail "Alt+Shift+Y switched the mode"
    ;;
escape)
    # Escape ends the watching of keys, is reported to the window, and choosing a
    # keyboard starts it again; the hook's thread ends when asked.
    choose_mode griego
    type_keys "la"
    : >"$WORK/driver.out"
    xdotool key Escape
    type_keys "la"
    expect_text "λαla"
    wait_for 5 driver_said stopped || fail "Escape was not reported: $(tr -d '\r' <"$WORK/driver.out" | xargs)"
    echo resume >&7
    wait_for 10 driver_said resumed || fail "the watching did not start again: $(cat "$WORK/driver.err")"
    type_keys "la"
    expect_text "λαlaλα"
    xdotool key Escape
    echo quit >&7
    exec 7>&-
    wait_for 10 ended "$driver_pid" || fail "the driver still runs after quit"
    ;;
*)
    fail "no case $case_name"
    ;;
esac
echo "PASS: $case_name"
