#!/usr/bin/env bash
# Clicking each radio button selects it, and only it. The selection is read off the
# screen: a selected button's indicator carries a dark dot that the others lack.
source "$(dirname "$0")/lib.sh" "$@"

start_display
start_tomerin
main=$(windows_titled Tomerin)
park_mouse
screenshot "$main" "$WORK/start.png"
read -r top bottom left right _ < <(black_box "$WORK/start.png") || fail "no radio frame"
read -r main_x main_y < <(window_origin "$main")

# The three buttons share the frame's height equally (each has pady 10 on both sides).
slot_height=$(((bottom - top - 3) / 3))
slot_top() { echo $((top + 2 + $1 * slot_height)); }
dark_counts() {
  local shot=$1 slot counts=()
  for slot in 0 1 2; do
    counts+=("$(dark_pixels_in "$shot" $((left + 2)) "$(slot_top "$slot")" $((right - 2)) $(($(slot_top "$slot") + slot_height - 1)))")
  done
  echo "${counts[@]}"
}
click_slot() {
  xdotool mousemove $((main_x + (left + right) / 2)) $((main_y + $(slot_top "$1") + slot_height / 2)) click 1
  park_mouse
}

read -r -a at_start < <(dark_counts "$WORK/start.png")
DOT=6
names=(Normal Latín Griego)
# Each row: the button to click, then the expected state of the three buttons.
for step in "1 off on off" "2 off off on" "0 on off off" "2 off off on"; do
  read -r clicked expected_normal expected_latin expected_griego <<<"$step"
  expected=("$expected_normal" "$expected_latin" "$expected_griego")
  click_slot "$clicked"
  shot=$WORK/after_${names[$clicked]}.png
  # Tk redraws at idle time: wait until the dot has moved to the clicked button.
  for _ in $(seq 100); do
    screenshot "$main" "$shot"
    read -r -a now < <(dark_counts "$shot")
    if [ "$clicked" = 0 ]; then [ "${now[0]}" -ge "${at_start[0]}" ] && break
    else [ "${now[$clicked]}" -gt "${at_start[$clicked]}" ] && break; fi
    sleep 0.05
  done
  # A button's dark pixels when not selected: Latín and Griego as at start, Normal as
  # soon as another button took the selection. The dot adds at least DOT pixels.
  if [ -z "${normal_off:-}" ]; then
    normal_off=${now[0]}
    [ "$normal_off" -le $((at_start[0] - DOT)) ] || fail "Normal kept its dot after clicking ${names[$clicked]}"
  fi
  off=("$normal_off" "${at_start[1]}" "${at_start[2]}")
  for slot in 0 1 2; do
    if [ "${expected[$slot]}" = on ]; then
      [ "${now[$slot]}" -ge $((off[slot] + DOT)) ] ||
        fail "after clicking ${names[$clicked]}, ${names[$slot]} is not selected (${now[*]}, unselected ${off[*]})"
    else
      [ "${now[$slot]}" -le $((off[slot] + 1)) ] ||
        fail "after clicking ${names[$clicked]}, ${names[$slot]} is selected too (${now[*]}, unselected ${off[*]})"
    fi
  done
done
cp "$WORK/after_Griego.png" "$ARTEFACTS/main_window_griego.png"
echo "dark pixels per button at start ${at_start[*]}, after the last click ${now[*]}"
