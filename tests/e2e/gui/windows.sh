#!/usr/bin/env bash
# The help and version windows: one more for every click, fixed size, the icon, the
# white frame with its black border, nothing clipped; screenshots kept as artefacts.
source "$(dirname "$0")/lib.sh" "$@"

start_display
start_tomerin
main=$(windows_titled Tomerin)
# At the left of the screen, which leaves room on its right.
move_window "$main" 0 0

choose_menu_entry "$main" Ayuda
choose_menu_entry "$main" Ayuda
choose_menu_entry "$main" Versión
mapfile -t help_windows < <(windows_titled Ayuda 2)
mapfile -t version_windows < <(windows_titled Version 1)
[ "${#help_windows[@]}" = 2 ] || fail "${#help_windows[@]} help windows after two clicks"
[ "${#version_windows[@]}" = 1 ] || fail "${#version_windows[@]} version windows after one click"

# Where the program opened them: on the main window's right, the second help window
# below the first, and no two at one place (the third, with no room left below,
# comes a step lower than the main window's top).
read -r main_x _ < <(window_origin "$main")
read -r main_w _ < <(window_size "$main")
origins=()
for window in "${help_windows[@]}" "${version_windows[@]}"; do
  read -r x y < <(window_origin "$window")
  [ "$x" -ge $((main_x + main_w)) ] || fail "a window opened at x $x, over the main window (x $main_x, width $main_w)"
  origins+=("$x,$y")
done
read -r _ first_y < <(window_origin "${help_windows[0]}")
read -r _ first_h < <(window_size "${help_windows[0]}")
read -r _ second_y < <(window_origin "${help_windows[1]}")
[ "$second_y" -ge $((first_y + first_h)) ] || fail "the second help window at y $second_y covers the first (y $first_y, height $first_h)"
[ "$(printf '%s\n' "${origins[@]}" | sort -u | wc -l)" = 3 ] || fail "windows opened at one place: ${origins[*]}"
echo "opened at ${origins[*]}, main window at x $main_x, width $main_w"

# Side by side, so that no window hides part of another in the screenshots.
move_window "$main" 0 0
move_window "${help_windows[0]}" 640 0
move_window "${help_windows[1]}" 640 400
move_window "${version_windows[0]}" 0 640

# The whole screen, as a user would see the three kinds of window together.
screenshot root "$ARTEFACTS/desktop.png"

expected_icons=$(ico_sizes "$DATA_DIR/icono.ico")
check_page() {
  local window=$1 name=$2 width height min_w min_h max_w max_h top bottom left right rows cols
  read -r width height < <(window_size "$window")
  read -r min_w min_h max_w max_h < <(size_hints "$window")
  [ "$min_w $min_h $max_w $max_h" = "$width $height $width $height" ] ||
    fail "$name window ${width}x${height} is resizable: min ${min_w}x${min_h}, max ${max_w}x${max_h}"
  [ "$(icon_sizes "$window")" = "$expected_icons" ] || fail "$name window's icons: $(icon_sizes "$window")"

  local shot=$ARTEFACTS/$name.png
  screenshot "$window" "$shot"
  read -r top bottom left right rows cols < <(black_box "$shot") || fail "$name window has no black frame"
  [ "$rows $cols" = "4 4" ] || fail "$name window's frame border is $rows rows and $cols columns thick"
  # The frame is packed with 10 pixels around it and fills the window.
  [ "$top $left $((width - 1 - right)) $((height - 1 - bottom))" = "10 10 10 10" ] ||
    fail "$name window's frame at $left..$right x $top..$bottom in ${width}x${height}"
  # Inside the border, 20 pixels of white on every side (and the labels' own border and
  # padding, and the font's ascent and descent), then the labels' text.
  local text_left text_right text_top text_bottom
  read -r text_left text_right text_top text_bottom < <(dark_extent "$shot" $((left + 2)) $((top + 2)) $((right - 2)) $((bottom - 2)))
  local margins="$((text_left - left - 2)) $((right - 2 - text_right)) $((text_top - top - 2)) $((bottom - 2 - text_bottom))"
  read -r -a margin <<<"$margins"
  within "${margin[0]}" 21 25 && within "${margin[1]}" 21 27 && within "${margin[2]}" 21 30 && within "${margin[3]}" 21 28 ||
    fail "$name window: text margins inside the frame (left right top bottom) are $margins"
  echo "$name window ${width}x${height}"
}
check_page "${help_windows[0]}" ayuda
check_page "${version_windows[0]}" version
screenshot "${help_windows[1]}" "$WORK/second_help.png"
compare -metric AE "$ARTEFACTS/ayuda.png" "$WORK/second_help.png" null: 2>/dev/null ||
  fail "the two help windows differ"
