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

read -r _ watching_height < <(window_size "$main")

# While Escape has stopped the keyboard, the main window says so in a line of its own
# under the buttons, and is that much taller; choosing a keyboard takes it away.
stopped_line_shown() {
  local height
  read -r _ height < <(window_size "$main")
  case $1 in
    yes) [ "$height" -gt $((watching_height + 20)) ] ;;
    no) [ "$height" = "$watching_height" ] ;;
  esac
}

# Each row: an action (click N, alt+y, escape), the buttons then shown, whether the
# stopped line is shown, and what keys typed then give: the mode as the keyboard
# engine has it. After Escape no key is handled until a button is chosen.
while read -r action argument states stopped keys expected; do
  case $action in
    start) ;;
    click) click_radio_button "$main" "$argument" ;;
    alt+y) alt_y ;;
    escape)
      xdotool windowactivate --sync "$target" 2>/dev/null
      xdotool key Escape
      ;;
  esac
  wait_until 5 stopped_line_shown "$stopped" ||
    fail "after $action $argument the stopped line should be shown: $stopped (window $(window_size "$main"))"
  wait_for_radio_states "$main" "${states//,/ }"
  if [ "$action" = escape ]; then
    park_mouse
    screenshot "$main" "$ARTEFACTS/main_window_stopped.png"
  fi
  typed_gives "${keys//,/ }" "$expected"
  echo "$action $argument: buttons $states, stopped line $stopped, typing ${keys//,/ } gives $expected"
done <<'CASES'
start - on,off,off no minus,a -a
click 2 off,off,on no a,b αβ
alt+y - on,off,off no a a
alt+y - off,off,on no a α
click 1 off,on,off no minus,a ā
alt+y - off,on,off no asterisk,o ŏ
click 0 on,off,off no minus,a -a
click 2 off,off,on no a α
escape - off,off,on yes a,b ab
alt+y - off,off,on yes a,b ab
click 0 on,off,off no a a
alt+y - off,off,on no a α
click 1 off,on,off no minus,a ā
escape - off,on,off yes minus,a -a
click 1 off,on,off no minus,a ā
CASES
