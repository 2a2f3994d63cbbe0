#!/usr/bin/env bash
# Makes the sprite-sheet fixtures with ImageMagick: a 64x32 sheet with
# translucent shapes, and an independent crop of one entry, premultiplied.
set -euo pipefail
out=$(cd "$(dirname "$0")/.." && pwd)/test/fixtures/style/sprite
mkdir -p "$out"
convert -size 64x32 xc:none \
  -fill 'rgba(255,0,0,0.5)' -draw 'rectangle 0,0 15,15' \
  -fill 'rgba(0,128,255,0.8)' -draw 'circle 48,16 48,4' \
  -fill 'rgba(10,200,30,0.3)' -draw 'rectangle 20,8 35,23' \
  -fill 'rgba(250,250,0,1.0)' -draw 'rectangle 24,12 29,17' \
  PNG32:"$out/sheet.png"
# Straight RGBA of the 16x16 square at (20, 8), premultiplied by our own arithmetic.
convert "$out/sheet.png" -crop 16x16+20+8 +repage rgba:- | python3 -c '
import sys
data = bytearray(sys.stdin.buffer.read())
for i in range(0, len(data), 4):
    a = data[i + 3]
    for c in range(3):
        data[i + c] = (2 * data[i + c] * a + 255) // 510  # nearest
sys.stdout.buffer.write(data)
' > "$out/crop_20_8_16x16.premultiplied.rgba"
