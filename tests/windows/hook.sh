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
wait_for 30 driver_said ready || fail "the keyboard hook did not start: $(cat "$WORK/driver.err")"

focus_notepad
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
    # -a and *o give the marked vowels, other letters lose the sign.
    choose_mode latin
    type_keys "-a*o-b-A--u"
    expect_text "āŏbAū"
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
    # Escape ends the watching of keys, and the hook's thread ends when asked.
    choose_mode griego
    type_keys "la"
    xdotool key Escape
    type_keys "la"
    expect_text "λαla"
    echo quit >&7
    exec 7>&-
    wait_for 10 ended "$driver_pid" || fail "the driver still runs after quit"
    ;;
*)
    fail "no case $case_name"
    ;;
esac
echo "PASS: $case_name"
