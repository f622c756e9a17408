# Helpers for the window tests. Each test gets an X server and a window manager of its
# own, and stops every process it started, by pid, on its way out.
#
# Sourced with: the tomerin executable, the folder of its data files, the folder for
# the screenshots kept as test artefacts.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../support/support.sh"
require_tools "Xvfb (xvfb)" "openbox" "wmctrl" "xdotool" "xprop (x11-utils)" "xwininfo (x11-utils)" \
  "import (imagemagick)" "convert (imagemagick)" "compare (imagemagick)" \
  "identify (imagemagick)"

TOMERIN=$(realpath "$1")
DATA_DIR=$(realpath "$2")
ARTEFACTS=$3
mkdir -p "$ARTEFACTS"
WORK=$(mktemp -d)
STARTED_PIDS=()

# Last started, first stopped: the program before the window manager, both before
# their X server.
cleanup() {
  local i
  for ((i = ${#STARTED_PIDS[@]} - 1; i >= 0; i--)); do
    kill "${STARTED_PIDS[i]}" 2>/dev/null || true
    wait "${STARTED_PIDS[i]}" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Polls `$@` every 20 ms until it succeeds; fails after `seconds`.
wait_until() {
  local seconds=$1
  shift
  local tries=$((seconds * 50))
  while ! "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.02
  done
}

start_display() {
  start_xvfb "$WORK" || fail "no X server"
  STARTED_PIDS+=("$XVFB_PID")
  openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
  STARTED_PIDS+=($!)
  wait_until 10 wmctrl -m || fail "openbox did not start: $(cat "$WORK/openbox.log")"
}

# A copy of the program laid out as installed, <prefix>/bin and <prefix>/share/tomerin,
# whose data files a test may then damage.
make_prefix() {
  local prefix=$1
  mkdir -p "$prefix/bin" "$prefix/share/tomerin"
  cp "$TOMERIN" "$prefix/bin/tomerin"
  cp "$DATA_DIR/icono.ico" "$DATA_DIR/icono.png" "$prefix/share/tomerin/"
}

# Starts the program (default: the one under test) in the background from `folder`;
# sets TOMERIN_PID, its output goes to $WORK/tomerin.out and $WORK/tomerin.err.
start_tomerin() {
  local executable=${1:-$TOMERIN} folder=${2:-$WORK}
  (cd "$folder" && exec "$executable") >>"$WORK/tomerin.out" 2>>"$WORK/tomerin.err" &
  TOMERIN_PID=$!
  STARTED_PIDS+=("$TOMERIN_PID")
}

has_exited() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 0
  [ "$state" = Z ]
}

# The ids of the visible windows whose title is exactly `title`, waiting up to 10 s
# for `count` of them.
windows_titled() {
  local title=$1 count=${2:-1} ids tries=500
  while :; do
    ids=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null || true)
    [ "$(printf '%s' "$ids" | grep -c .)" -ge "$count" ] && break
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "no $count visible window(s) titled \"$title\" (stderr: $(cat "$WORK/tomerin.err"))"
    sleep 0.02
  done
  printf '%s\n' "$ids"
}

# The visible windows titled Tomerin, one "id class" a line.
tomerin_windows() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Tomerin$' 2>/dev/null); do
    echo "$id $(xprop -id "$id" WM_CLASS 2>/dev/null | sed 's/.*= //')"
  done
}
# The message boxes among them: Tk's dialogs (the main window's class is Tomerin).
message_boxes() { tomerin_windows | grep '"Dialog"$'; }
one_message_box_shown() { [ "$(message_boxes | grep -c .)" = 1 ]; }
# The id of the message box of a start that cannot go on, once it is shown; fails
# after 10 s.
message_box() {
  wait_until 10 one_message_box_shown || return 1
  message_boxes | cut -d' ' -f1
}
# Answers it as a person would, pressing Return on its OK button.
answer_message_box() {
  xdotool windowactivate --sync "$1"
  xdotool key Return
}

# Mouse away from every widget, so that no button is drawn highlighted.
park_mouse() {
  xdotool mousemove 1270 1010
}

# A screenshot of a window once it has stopped changing: Tk redraws at idle time, and
# a window that was just mapped, moved or uncovered may not have been drawn yet.
screenshot() {
  local window=$1 file=$2 tries=100
  import -window "$window" "$file"
  while [ "$tries" -gt 0 ]; do
    sleep 0.05
    import -window "$window" "$WORK/next_screenshot.png"
    if compare -metric AE "$file" "$WORK/next_screenshot.png" null: 2>/dev/null; then
      return 0
    fi
    mv "$WORK/next_screenshot.png" "$file"
    tries=$((tries - 1))
  done
  fail "window $window never stopped changing"
}

# Moves a window's frame to x, y and waits until it is there.
move_window() {
  local window=$1 x=$2 y=$3
  xdotool windowmove "$window" "$x" "$y"
  wait_until 5 window_is_near "$window" "$x" "$y" || fail "window $window did not move to $x,$y"
}
window_is_near() {
  local at_x at_y
  read -r at_x at_y < <(window_origin "$1")
  [ $((at_x - $2)) -ge 0 ] && [ $((at_x - $2)) -le 40 ] && [ $((at_y - $3)) -ge 0 ] && [ $((at_y - $3)) -le 40 ]
}

# Width and height of a window's contents as the X server has them.
window_size() {
  xwininfo -id "$1" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w, h}'
}

# Where a window's contents are on the screen.
window_origin() {
  xwininfo -id "$1" | awk '/Absolute upper-left X:/ {x = $NF} /Absolute upper-left Y:/ {y = $NF} END {print x, y}'
}

# "min_w min_h max_w max_h" from WM_NORMAL_HINTS.
size_hints() {
  xprop -id "$1" WM_NORMAL_HINTS | awk '
    /minimum size/ {min_w = $(NF - 2); min_h = $NF}
    /maximum size/ {max_w = $(NF - 2); max_h = $NF}
    END {print min_w, min_h, max_w, max_h}'
}

# The sizes of a window's icons, "16x16 32x32 ...", sorted. The property holds, for
# each icon, its width, its height and then width * height pixels.
icon_sizes() {
  xprop -id "$1" -len 100000000 -notype -f _NET_WM_ICON 32c ' $0+' _NET_WM_ICON |
    sed 's/^_NET_WM_ICON//' | tr ',' '\n' |
    awk 'NR == next_icon {w = $1 + 0} NR == next_icon + 1 {h = $1 + 0; print w "x" h; next_icon = NR + 1 + w * h}
         BEGIN {next_icon = 1}' | sort -n | xargs
}

# The sizes of the pictures in a .ico file, sorted the same way.
ico_sizes() {
  identify -format '%wx%h\n' "$1" | sort -n | xargs
}

# The picture as plain grey levels, one "x y level" a line, for the checks below.
grey_pixels() {
  convert "$1" -colorspace gray -depth 8 -compress none pgm:- |
    awk 'NR == 1 {next} NR == 2 {w = $1; next} NR == 3 {next}
         {for (i = 1; i <= NF; i++) {print n % w, int(n / w), $i; n++}}'
}

# The box "top bottom left right" drawn by 2-pixel black lines at least 100 pixels
# long: the border of the radio buttons' frame. Empty if there is no such box.
black_box() {
  grey_pixels "$1" | awk '
    {
      dark = ($3 < 50)
      if ($2 != row) { row = $2; run = 0 }
      run = dark ? run + 1 : 0
      if (run == 100) long_row[$2] = 1
      key = $1
      if (dark) { col_run[key] = (last_y[key] == $2 - 1 ? col_run[key] : 0) + 1; last_y[key] = $2 }
      if (dark && col_run[key] == 100) long_col[key] = 1
    }
    END {
      top = -1
      for (y in long_row) { y += 0; if (top < 0 || y < top) top = y; if (y > bottom) bottom = y }
      left = -1
      for (x in long_col) { x += 0; if (left < 0 || x < left) left = x; if (x > right) right = x }
      rows = 0; for (y in long_row) rows++
      cols = 0; for (x in long_col) cols++
      if (top >= 0 && left >= 0) print top, bottom, left, right, rows, cols
    }'
}

# Chooses an entry of the "Archivo" menu of the main window `main`: Ayuda, Versión, Salir.
choose_menu_entry() {
  local main=$1 entry=$2 main_x main_y menu menu_x menu_y menu_h fraction
  # A window opened before may cover the menu bar.
  xdotool windowactivate --sync "$main" 2>/dev/null
  read -r main_x main_y < <(window_origin "$main")
  xdotool mousemove $((main_x + 30)) $((main_y + 12)) click 1
  menu=$(wait_for_menu) || {
    import -window root "$ARTEFACTS/menu_did_not_open.png"
    fail "the Archivo menu did not open (see menu_did_not_open.png)"
  }
  read -r menu_x menu_y < <(window_origin "$menu")
  read -r _ menu_h < <(window_size "$menu")
  # The entries' centres as parts of the menu's height: three entries and a separator.
  case $entry in
    Ayuda) fraction=13 ;;
    Versión) fraction=39 ;;
    Salir) fraction=84 ;;
    *) fail "no menu entry $entry" ;;
  esac
  xdotool mousemove $((menu_x + 20)) $((menu_y + menu_h * fraction / 100))
  ENTRY_CHOSEN_AT=$(date +%s%3N)
  xdotool click 1
  park_mouse
}

wait_for_menu() {
  local ids tries=500
  while :; do
    ids=$(xdotool search --onlyvisible --name '^#menubar#archivo$' 2>/dev/null || true)
    [ -n "$ids" ] && break
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.02
  done
  printf '%s\n' "$ids" | head -n1
}

# "left right top bottom" of the pixels darker than 100 (the text) inside x0..x1, y0..y1.
dark_extent() {
  grey_pixels "$1" | awk -v x0="$2" -v y0="$3" -v x1="$4" -v y1="$5" '
    $1 >= x0 && $1 <= x1 && $2 >= y0 && $2 <= y1 && $3 < 100 {
      if (n++ == 0) {left = right = $1; top = bottom = $2}
      if ($1 < left) left = $1
      if ($1 > right) right = $1
      if ($2 < top) top = $2
      if ($2 > bottom) bottom = $2
    }
    END {if (n) print left, right, top, bottom}'
}

# Whether `value` lies within low..high.
within() {
  [ "$1" -ge "$2" ] && [ "$1" -le "$3" ]
}

# Number of distinct colours in the rectangle x0..x1, y0..y1 of a picture.
colours_in_box() {
  convert "$1" -crop "$(($4 - $2 + 1))x$(($5 - $3 + 1))+$2+$3" +repage -format '%k' info:
}

# The window's icon number `index` (from 0, in the order the program gave them) as a
# PNG file.
icon_picture() {
  local window=$1 index=$2 out=$3 size
  xprop -id "$window" -len 100000000 -notype -f _NET_WM_ICON 32c ' $0+' _NET_WM_ICON |
    sed 's/^_NET_WM_ICON//' | tr ',' '\n' |
    LC_ALL=C awk -v wanted="$index" -v sizefile="$WORK/icon_size" '
      BEGIN {next_icon = 1; icon = -1}
      NR == next_icon {w = $1 + 0; icon++}
      NR == next_icon + 1 {h = $1 + 0; next_icon = NR + 1 + w * h; if (icon == wanted) print w "x" h >sizefile; next}
      NR > next_icon - w * h - 1 && icon == wanted && NR != next_icon {
        argb = $1 + 0
        printf "%c%c%c%c", int(argb / 65536) % 256, int(argb / 256) % 256, argb % 256, int(argb / 16777216) % 256
      }' >"$WORK/icon.rgba"
  size=$(cat "$WORK/icon_size")
  convert -size "$size" -depth 8 "rgba:$WORK/icon.rgba" "$out"
}

# Which of the three radio buttons inside the frame box top..bottom x left..right of a
# screenshot is selected, as "on off off": a selected button's indicator, the first 26
# pixels of the grey button, holds a black dot; an unselected one only a grey ring.
radio_states() {
  local shot=$1 top=$2 bottom=$3 left=$4 right=$5
  grey_pixels "$shot" | awk -v top="$top" -v bottom="$bottom" -v left="$left" -v right="$right" '
    $2 > top + 1 && $2 < bottom - 1 && $1 > left + 1 && $1 < right - 1 {
      slot = int(($2 - top - 2) * 3 / (bottom - top - 3))
      if ($2 != row) { row = $2; button_left = -1 }
      if (button_left < 0 && $3 >= 215 && $3 <= 219) button_left = $1
      if (button_left >= 0 && $1 < button_left + 26 && $3 < 60) dark[slot]++
    }
    END { for (slot = 0; slot < 3; slot++) printf "%s%s", (dark[slot] >= 4 ? "on" : "off"), (slot < 2 ? " " : "\n") }'
}

# Waits until the main window's radio buttons show `expected` ("off on off").
wait_for_radio_states() {
  local main=$1 expected=$2 shot=$WORK/radio.png tries=100 box states
  while :; do
    screenshot "$main" "$shot"
    box=$(black_box "$shot")
    [ -n "$box" ] || fail "no radio frame in the main window"
    read -r -a frame <<<"$box"
    states=$(radio_states "$shot" "${frame[0]}" "${frame[1]}" "${frame[2]}" "${frame[3]}")
    [ "$states" = "$expected" ] && return 0
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "radio buttons show \"$states\", not \"$expected\""
    sleep 0.05
  done
}

# Clicks radio button 0, 1 or 2 (Normal, Latín, Griego) of the main window.
click_radio_button() {
  local main=$1 button=$2 shot=$WORK/radio_click.png main_x main_y top bottom left right slot_height
  xdotool windowactivate --sync "$main" 2>/dev/null
  screenshot "$main" "$shot"
  read -r top bottom left right _ < <(black_box "$shot") || fail "no radio frame in the main window"
  read -r main_x main_y < <(window_origin "$main")
  slot_height=$(((bottom - top - 3) / 3))
  xdotool mousemove $((main_x + (left + right) / 2)) $((main_y + top + 2 + button * slot_height + slot_height / 2)) click 1
  park_mouse
}
