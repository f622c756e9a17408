#!/usr/bin/env bash
# The main window: title, fixed size that follows from its contents, icon, picture,
# the radio buttons' black frame, and a screenshot kept for people to look at.
source "$(dirname "$0")/lib.sh" "$@"

start_display
start_tomerin
main=$(windows_titled Tomerin)
park_mouse

read -r width height < <(window_size "$main")
read -r min_w min_h max_w max_h < <(size_hints "$main")
[ "$min_w $min_h $max_w $max_h" = "$width $height $width $height" ] ||
  fail "window ${width}x${height} is resizable: min ${min_w}x${min_h}, max ${max_w}x${max_h}"
xprop -id "$main" WM_CLASS | grep -q '"tomerin", "Tomerin"' || fail "WM_CLASS: $(xprop -id "$main" WM_CLASS)"
icon_sizes=$(icon_sizes "$main")
[ "$icon_sizes" = "$(ico_sizes "$DATA_DIR/icono.ico")" ] ||
  fail "main window's icons are [$icon_sizes], not those of icono.ico"
# Each icon holds the pixels of its picture in icono.ico, as ImageMagick decodes them.
entries=$(identify "$DATA_DIR/icono.ico" | wc -l)
for ((entry = 0; entry < entries; entry++)); do
  icon_picture "$main" "$entry" "$WORK/icon.png"
  convert "$DATA_DIR/icono.ico[$entry]" "$WORK/icon_expected.png"
  difference=$(compare -metric RMSE "$WORK/icon.png" "$WORK/icon_expected.png" null: 2>&1 || true)
  awk -v d="$(sed -E 's/.*\(([0-9.e-]+)\).*/\1/' <<<"$difference")" 'BEGIN {exit !(d < 0.01)}' ||
    fail "icon $entry differs from icono.ico's picture $entry: $difference"
done

shot=$ARTEFACTS/main_window.png
screenshot "$main" "$shot"

# The menu bar is grey; the window's own background starts right below it.
menubar_height=$(grey_pixels "$shot" | awk -v x=$((width - 5)) '$1 == x && !found && $3 >= 215 && $3 <= 219 {print $2; found = 1}')
[ -n "$menubar_height" ] && [ "$menubar_height" -ge 15 ] || fail "no menu bar at the top (${menubar_height:-none})"

# Nothing clipped and nothing to spare: the text keeps the content frame's 20 pixels
# at both sides (and the labels' own 1-pixel border and padding), and the credits'
# 10 pixels and the footer's 10 below (and the font's descent).
read -r text_left text_right _ text_bottom < <(dark_extent "$shot" 0 $((menubar_height + 1)) $((width - 1)) $((height - 1)))
left_margin=$text_left
right_margin=$((width - 1 - text_right))
bottom_margin=$((height - 1 - text_bottom))
within "$left_margin" 21 25 && within "$right_margin" 21 25 && within "$bottom_margin" 24 32 ||
  fail "text margins: left $left_margin, right $right_margin, bottom $bottom_margin"

# The radio buttons' frame: a 2-pixel black box, centred.
read -r top bottom left right rows cols < <(black_box "$shot") || fail "no black box around the radio buttons"
[ "$rows $cols" = "4 4" ] || fail "radio frame border is $rows rows and $cols columns thick, not 2+2"
centre_offset=$(((left + right + 1) - width))
[ "${centre_offset#-}" -le 2 ] || fail "radio frame not centred: x $left..$right in $width"

# The picture: icono.png scaled to 75x75 by an independent Lanczos resampler, over the
# window's background, is found centred right below the menu bar (pady 10).
convert "$DATA_DIR/icono.png" -filter Lanczos -resize '75x75!' \
  -background '#d9d9d9' -flatten "$WORK/expected_picture.png"
region_x=$((width / 2 - 50))
convert "$shot" -crop "100x110+${region_x}+${menubar_height}" +repage "$WORK/picture_region.png"
match=$(compare -metric RMSE -subimage-search "$WORK/picture_region.png" \
  "$WORK/expected_picture.png" null: 2>&1 || true)
read -r difference at_x at_y < <(echo "$match" | sed -E 's/.*\(([0-9.e-]+)\) @ ([0-9]+),([0-9]+).*/\1 \2 \3/')
awk -v d="$difference" 'BEGIN {exit !(d < 0.03)}' || fail "picture not found: $match"
picture_x=$((region_x + at_x))
picture_y=$((menubar_height + at_y))
[ $((2 * picture_x + 75 - width)) -ge -4 ] && [ $((2 * picture_x + 75 - width)) -le 4 ] ||
  fail "picture not centred: x $picture_x in $width"
[ "$picture_y" -ge $((menubar_height + 9)) ] && [ "$picture_y" -le $((menubar_height + 14)) ] ||
  fail "picture at y $picture_y, menu bar ends at $menubar_height"

echo "main window ${width}x${height}, picture at ${picture_x},${picture_y} (RMSE $difference), radio frame $left..$right x $top..$bottom"
