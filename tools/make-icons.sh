#!/usr/bin/env bash
# Draws the program's pictures: resources/icono.png (256 x 256 RGBA) and resources/icono.ico
# (256 as a PNG entry; 48, 32 and 16 as 32-bit bitmaps; 32 and 16 as 4-bit palette bitmaps with
# a transparency mask, for old icon readers). A developer tool, not run by the build.
# Needs ImageMagick and the Debian font package fonts-urw-base35 (P052, a Palatino design).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
convert=$(command -v convert || true)
font=/usr/share/fonts/opentype/urw-base35/P052-Bold.otf
[ -n "$convert" ] || { echo "make-icons: ImageMagick is not installed (Debian package imagemagick)" >&2; exit 1; }
[ -f "$font" ] || { echo "make-icons: $font is missing (Debian package fonts-urw-base35)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

navy_light='#2c5591'
navy_dark='#0d1d3b'
terracotta='#c8643b'
gold='#e3b866'
parchment='#f6ecd6'

# A capital omega on a rounded tile of deep blue, framed in terracotta with a fine gold line.
# detailed=no leaves out the gold line and thickens the frame, for the smallest sizes.
draw_tile() {
  local detailed=$1 out=$2 frame_width=7 frame_radius=32
  local -a gold_line=(-stroke "$gold" -strokewidth 2 -draw "roundrectangle 32,32 223,223 24,24")
  if [ "$detailed" = no ]; then
    frame_width=14
    frame_radius=30
    gold_line=()
  fi
  "$convert" -size 256x256 radial-gradient:"$navy_light"-"$navy_dark" \
    \( -size 256x256 xc:black -fill white -draw "roundrectangle 6,6 249,249 46,46" \) \
    -alpha off -compose CopyOpacity -composite -compose Over \
    -fill none -stroke "$terracotta" -strokewidth "$frame_width" \
    -draw "roundrectangle 21,21 234,234 $frame_radius,$frame_radius" \
    "${gold_line[@]}" \
    \( -size 256x256 xc:none -fill '#000000a0' -font "$font" -pointsize 176 -gravity center \
       -annotate +3+9 'Ω' -blur 0x4 \) -composite \
    -stroke none -fill "$parchment" -font "$font" -pointsize 176 -gravity center -annotate +0+4 'Ω' \
    -depth 8 PNG32:"$out"
}

draw_tile yes "$work/detailed.png"
draw_tile no "$work/plain.png"
cp "$work/detailed.png" "$top/resources/icono.png"

"$convert" "$work/detailed.png" -filter Lanczos -resize 48x48 -depth 8 PNG32:"$work/48.png"
"$convert" "$work/plain.png" -filter Lanczos -resize 32x32 -depth 8 PNG32:"$work/32.png"
"$convert" "$work/plain.png" -filter Lanczos -resize 16x16 -unsharp 0x0.6 -depth 8 PNG32:"$work/16.png"

# ImageMagick writes a 256-pixel picture as a PNG entry, a true-colour one as a 32-bit bitmap, and
# one of at most 16 colours (quantised here, inside the same command, so that it stays a palette
# picture) as a 4-bit bitmap whose transparency goes into the mask.
"$convert" "$work/detailed.png" "$work/48.png" "$work/32.png" "$work/16.png" \
  \( "$work/32.png" -channel A -threshold 50% +channel +dither -colors 15 \) \
  \( "$work/16.png" -channel A -threshold 50% +channel +dither -colors 15 \) \
  "$top/resources/icono.ico"
echo "make-icons: wrote resources/icono.png and resources/icono.ico" >&2
