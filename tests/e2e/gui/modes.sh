#!/usr/bin/env bash
# Clicking a radio button selects it and only it; Normal is selected at start.
source "$(dirname "$0")/lib.sh" "$@"

start_display
start_tomerin
main=$(windows_titled Tomerin)
park_mouse
wait_for_radio_states "$main" "on off off"

# Each row: the button clicked (0 Normal, 1 Latín, 2 Griego), then the states shown.
while read -r button states; do
  click_radio_button "$main" "$button"
  wait_for_radio_states "$main" "$states"
  echo "clicked button $button: $states"
done <<'CASES'
1 off on off
2 off off on
2 off off on
0 on off off
2 off off on
CASES
cp "$WORK/radio.png" "$ARTEFACTS/main_window_griego.png"
