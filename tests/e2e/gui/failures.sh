#!/usr/bin/env bash
# A missing or damaged data file, or something else in its place (a FIFO, /dev/zero,
# a picture too large to hold): at start, a message on stderr naming the file and the
# reason, the same in a message box, the one window shown (a program started from the
# desktop menu has no terminal), and exit status 1 once it is answered; in the help
# and version windows, the message and an empty window, while the program carries on.
# No display: a message on stderr and a non-zero exit.
source "$(dirname "$0")/lib.sh" "$@"

start_display

# A valid PNG of width x height pixels, 1-bit grey: a few KiB on disk for any size.
write_png() {
  python3 - "$@" <<'PY'
import struct, sys, zlib
path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
row = bytes(1 + (width + 7) // 8)
packer = zlib.compressobj(9)
pixels = b"".join(packer.compress(row) for _ in range(height)) + packer.flush()
header = struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0)
with open(path, "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels) + chunk(b"IEND", b""))
PY
}

damage() {
  local file=$1 how=$2
  case $how in
    missing) rm "$file" ;;
    huge-*) write_png "$file" "${how#huge-}" "${how#huge-}" ;;
    dev-zero) ln -sf /dev/zero "$file" ;;
    fifo) rm "$file" && mkfifo "$file" ;;
    oversized) truncate -s 20M "$file" ;;
    garbage) head -c 3000 /dev/urandom >"$file" ;;
    truncated) head -c 200 "$DATA_DIR/$(basename "$file")" >"$file" ;;
    damaged-png-inside)
      # The directory stays valid; bytes in the middle of the first PNG picture change.
      local offset
      offset=$(od -An -tu4 -j18 -N4 "$file" | tr -d ' ')
      printf 'XXXXXXXXXXXXXXXX' | dd of="$file" bs=1 seek=$((offset + 400)) conv=notrunc status=none
      ;;
  esac
}

# A good copy of the program, started after the damaged ones below (one copy runs per
# display), whose windows the help and version cases use.
make_prefix "$WORK/good"

while read -r file how reason; do
  prefix=$WORK/$file-$how
  make_prefix "$prefix"
  damage "$prefix/share/tomerin/$file" "$how"
  # Within the 4 GiB of address space a modest machine leaves a program.
  started=$EPOCHREALTIME
  (cd "$WORK" && ulimit -v $((4 << 20)) && exec "$prefix/bin/tomerin") >"$WORK/run.out" 2>"$WORK/run.err" &
  failing=$!
  STARTED_PIDS+=("$failing")
  box=$(message_box) ||
    fail "$file $how: no message box: $(tomerin_windows) (stderr: $(cat "$WORK/run.err"))"
  shown_ms=$(awk -v from="$started" -v to="$EPOCHREALTIME" 'BEGIN {printf "%d\n", (to - from) * 1000}')
  screenshot "$box" "$ARTEFACTS/failure-$file-$how.png"
  answer_message_box "$box"
  wait_until 10 has_exited "$failing" || fail "$file $how: the program runs on after its message box"
  status=0
  wait "$failing" || status=$?
  message=$(cat "$WORK/run.err")
  [ "$status" = 1 ] || fail "$file $how: exit status $status, not 1: $message"
  grep -qF "$prefix/share/tomerin/$file" <<<"$message" || fail "$file $how: message does not name the file: $message"
  grep -qiE "$reason" <<<"$message" || fail "$file $how: message does not say /$reason/: $message"
  echo "$file $how: message box after $shown_ms ms, exit $status, \"$message\""
done <<'CASES'
icono.ico missing no such file
icono.ico garbage icon|ico
icono.ico truncated icon|ico|truncat|short|beyond|outside
icono.ico damaged-png-inside png|crc|picture
icono.png missing no such file
icono.png garbage recognize|format|data
icono.png truncated recognize|format|data|truncat|png
icono.ico dev-zero character device, not a regular file
icono.ico fifo FIFO, not a regular file
icono.ico oversized larger than 8 MiB
icono.png huge-16000 16000x16000 pixels, larger than
icono.png huge-8000 8000x8000 pixels, larger than
icono.png dev-zero character device, not a regular file
icono.png fifo FIFO, not a regular file
CASES

for display in unset :999; do
  status=0
  if [ $display = unset ]; then
    env -u DISPLAY "$TOMERIN" >"$WORK/run.out" 2>"$WORK/run.err" || status=$?
  else
    DISPLAY=$display "$TOMERIN" >"$WORK/run.out" 2>"$WORK/run.err" || status=$?
  fi
  [ "$status" != 0 ] || fail "display $display: exit status 0"
  grep -qi display "$WORK/run.err" || fail "display $display: message does not mention the display: $(cat "$WORK/run.err")"
  echo "display $display: exit $status, \"$(cat "$WORK/run.err")\""
done

# In the help and version windows: the message, the window without its contents, and
# the program goes on; once the file is back, the next window is whole again.
start_tomerin "$WORK/good/bin/tomerin"
main=$(windows_titled Tomerin)
ico=$WORK/good/share/tomerin/icono.ico
cp "$ico" "$WORK/icono.ico.saved"
while read -r entry title how; do
  cp "$WORK/icono.ico.saved" "$ico"
  damage "$ico" "$how"
  : >"$WORK/tomerin.err"
  choose_menu_entry "$main" "$entry"
  window=$(windows_titled "$title" | tail -n1)
  wait_until 5 grep -qF "$ico" "$WORK/tomerin.err" || fail "$entry with icono.ico $how: no message naming the file"
  screenshot "$window" "$WORK/empty.png"
  [ "$(colours_in_box "$WORK/empty.png" 0 0 10 10)" = 1 ] && [ -z "$(black_box "$WORK/empty.png")" ] ||
    fail "$entry with icono.ico $how: the window has contents"
  echo "$entry with icono.ico $how: empty window, \"$(cat "$WORK/tomerin.err")\""
  wmctrl -i -c "$window"
done <<'CASES'
Ayuda Ayuda missing
Versión Version garbage
CASES
has_exited "$TOMERIN_PID" && fail "the program ended after a failed secondary window"
cp "$WORK/icono.ico.saved" "$ico"
choose_menu_entry "$main" Ayuda
window=$(windows_titled Ayuda | tail -n1)
screenshot "$window" "$WORK/whole.png"
[ -n "$(black_box "$WORK/whole.png")" ] || fail "help window still empty once icono.ico is back"
