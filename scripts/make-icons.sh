#!/usr/bin/env bash
# Draws the vorlane icon and writes every icon file the project ships:
#   shell/icons/32x32.png, 128x128.png, 128x128@2x.png   bundle PNGs
#   shell/icons/icon.icns                                  macOS bundle icon
#   shell/icons/icon.ico   16, 32, 128 (32-bit DIB) and 256 (PNG); the shell
#                          takes its 16x16 window icon from the first image and
#                          the Windows resource script embeds the whole file
#   src/icon_client.ico    one 256x256 PNG image, served with the panel page
#
# The picture is drawn here from primitives: a rounded square in the panel's
# blue with a white bell ringing between two yellow sound arcs. At 16x16 the
# arcs and the clapper turn into a grey smudge, so that size gets a simplified
# drawing: the bell alone, larger, on a full-bleed blue square.
#
# The outputs are committed; run this again only to change the picture.
# Usage: scripts/make-icons.sh   (needs ImageMagick's convert, png2icns from
# icnsutils, python3)
set -euo pipefail
cd "$(dirname "$0")/.."

convert=${CONVERT:-convert}
for tool in "$convert" png2icns python3; do
  command -v "$tool" >/dev/null || { echo "make-icons: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

blue='#0d47a1'
yellow='#ffca28'

# The drawings use a 1024x1024 canvas and are scaled down for every size, so
# all sizes share one geometry.

# The bell: a dome flaring into a rim, a round clapper below and a knob on top.
bell="path 'M 512,235 C 405,235 360,330 360,450 L 360,580 C 360,635 325,670 295,690
            L 729,690 C 699,670 664,635 664,580 L 664,450 C 664,330 619,235 512,235 Z'
      roundrectangle 275,675 749,745 35,35
      circle 512,790 512,855
      circle 512,222 512,270"

# One sound arc as a filled ring sector with round ends. ImageMagick closes
# open stroked paths and arcs with a chord, so the arc is built as a polygon.
# Arguments: centre x, centre y, radius, thickness, start and end angle in
# degrees (clockwise from the positive x axis).
sound_arc() {
  awk -v cx="$1" -v cy="$2" -v r="$3" -v w="$4" -v a0="$5" -v a1="$6" 'BEGIN {
    pi = atan2(0, -1); steps = 48; inner = r - w / 2; outer = r + w / 2
    line = "polygon"
    for (i = 0; i <= steps; i++) {
      a = (a0 + (a1 - a0) * i / steps) * pi / 180
      line = line sprintf(" %.2f,%.2f", cx + outer * cos(a), cy + outer * sin(a))
    }
    for (i = steps; i >= 0; i--) {
      a = (a0 + (a1 - a0) * i / steps) * pi / 180
      line = line sprintf(" %.2f,%.2f", cx + inner * cos(a), cy + inner * sin(a))
    }
    print line
    for (k = 0; k < 2; k++) {
      a = (k ? a1 : a0) * pi / 180; x = cx + r * cos(a); y = cy + r * sin(a)
      printf "circle %.2f,%.2f %.2f,%.2f\n", x, y, x + w / 2, y
    }
  }'
}
arcs="$(sound_arc 512 480 330 76 145 215; sound_arc 512 480 330 76 -35 35)"

"$convert" -size 1024x1024 xc:none \
  -fill "$blue" -draw "roundrectangle 32,32 991,991 200,200" \
  -fill "$yellow" -draw "$arcs" \
  -fill white -draw "$bell" \
  "$work/full.png"

"$convert" -size 1024x1024 xc:none \
  -fill "$blue" -draw "roundrectangle 0,0 1023,1023 180,180" \
  -fill white -draw "affine 1.25,0,0,1.25,-128,-90 $bell" \
  "$work/small.png"

# Scales a drawing to one size as 8-bit RGBA PNG with no time stamps or other
# metadata, so running the script twice gives identical files.
scaled_png() {
  "$convert" "$1" -filter Lanczos -resize "$2x$2" -strip \
    -define png:exclude-chunks=date,time "PNG32:$3"
}

scaled_png "$work/small.png" 16 "$work/16.png"
for size in 32 128 256; do
  scaled_png "$work/full.png" "$size" "$work/$size.png"
done

# Straight (not premultiplied) RGBA bytes, top row first, for the ICO packer.
for size in 16 32 128; do
  "$convert" "$work/$size.png" -depth 8 "RGBA:$work/$size.rgba"
done

mkdir -p shell/icons
cp "$work/32.png" shell/icons/32x32.png
cp "$work/128.png" shell/icons/128x128.png
cp "$work/256.png" shell/icons/128x128@2x.png

png2icns shell/icons/icon.icns "$work/16.png" "$work/32.png" "$work/128.png" "$work/256.png" >/dev/null

# Packs ICO files. The small sizes are stored as classic 32-bit BGRA DIBs
# (bottom-up rows, double height in the header for the 1-bit AND mask that
# follows), which every Windows version and our own build-time reader take;
# 256x256 is stored as PNG, as Windows Vista and later expect for that size.
python3 - "$work" <<'PY'
import struct
import sys

work = sys.argv[1]


def dib_image(size, rgba):
    rows = [rgba[y * size * 4:(y + 1) * size * 4] for y in range(size)]
    pixels = bytearray()
    for row in reversed(rows):
        for x in range(size):
            r, g, b, a = row[x * 4:x * 4 + 4]
            pixels += bytes((b, g, r, a))
    # The AND mask marks fully transparent pixels; rows are padded to 32 bits.
    mask_stride = (size + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(size):
            if row[x * 4 + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def write_ico(path, images):
    directory = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b''
    for size, data in images:
        side = 0 if size >= 256 else size
        directory += struct.pack('<BBBBHHII', side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        body += data
    with open(path, 'wb') as out:
        out.write(directory + body)


def read(path):
    with open(path, 'rb') as f:
        return f.read()


images = [(size, dib_image(size, read(f'{work}/{size}.rgba'))) for size in (16, 32, 128)]
big = read(f'{work}/256.png')
write_ico('shell/icons/icon.ico', images + [(256, big)])
write_ico('src/icon_client.ico', [(256, big)])
PY

# Read back what was written, byte by byte, before anyone commits it.
python3 shell/tests/windows-resources/test_assets.py IconFiles
echo "make-icons: wrote shell/icons/ and src/icon_client.ico"
