#!/usr/bin/env bash
# The mode buttons and Alt+Y as a user meets them: what typing into another window
# gives in each mode, and which button the window shows after Alt+Y.
source "$(dirname "$0")/lib.sh" "$@"
require_tools "wish (tk)"

start_display
start_tomerin
main=$(windows_titled Tomerin)
: >"$WORK/typed"
wish "$(dirname "$0")/typing_target.tcl" "$WORK/typed" &
STARTED_PIDS+=($!)
target=$(windows_titled "typing target")

# Types `keys` (xdotool key names) into the target and waits for its text to be
# `expected`; the text is emptied first.
typed_gives() {
  local keys=$1 expected=$2
  xdotool windowactivate --sync "$target" 2>/dev/null
  xdotool key F5
  wait_until 5 test ! -s "$WORK/typed" || fail "target not emptied"
  # shellcheck disable=SC2086
  xdotool key --delay 60 $keys
  wait_until 5 grep -qxF -e "$expected" "$WORK/typed" ||
    fail "typing \"$keys\" gave \"$(cat "$WORK/typed")\", not \"$expected\""
}

alt_y() {
  xdotool windowactivate --sync "$target" 2>/dev/null
  xdotool keydown Alt_L key y keyup Alt_L
}

# Each row: an action (click N, alt+y, escape), the buttons then shown, and what keys
# typed then give: the mode as the keyboard engine has it. After Escape no key is
# handled any more, while the buttons still work.
while read -r action argument states keys expected; do
  case $action in
    start) ;;
    click) click_radio_button "$main" "$argument" ;;
    alt+y) alt_y ;;
    escape)
      xdotool windowactivate --sync "$target" 2>/dev/null
      xdotool key Escape
      ;;
  esac
  wait_for_radio_states "$main" "${states//,/ }"
  typed_gives "${keys//,/ }" "$expected"
  echo "$action $argument: buttons $states, typing ${keys//,/ } gives $expected"
done <<'CASES'
start - on,off,off minus,a -a
click 2 off,off,on a,b αβ
alt+y - on,off,off a a
alt+y - off,off,on a α
click 1 off,on,off minus,a ā
alt+y - off,on,off asterisk,o ŏ
click 0 on,off,off minus,a -a
click 2 off,off,on a α
escape - off,off,on a,b ab
click 0 on,off,off a a
alt+y - on,off,off a a
click 1 off,on,off minus,a -a
CASES
