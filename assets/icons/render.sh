#!/usr/bin/env bash
# Draws the package's PNG icons from the brand symbol (icon.svg). Run again after changing it.
set -euo pipefail
cd "$(dirname "$0")"
render() { rsvg-convert --width "$1" --height "$1" --output "$2" icon.svg; }
render 32 32x32.png
render 128 128x128.png
render 256 128x128@2x.png
render 512 icon.png
# The default window icon, compiled in as raw 32 x 32 RGBA (4096 bytes).
convert 32x32.png -depth 8 rgba:32x32.rgba
# The Windows executable's icon group: six 32-bit images, drawn at each size rather than scaled
# from one, in the order Windows expects to meet them (32 first, the shell's default pick).
# ImageMagick keeps the input order and stores 256 as PNG, the rest as 32-bit bitmaps with alpha.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
images=()
for size in 32 16 24 48 64 256; do
  render "$size" "$scratch/$size.png"
  images+=("$scratch/$size.png")
done
convert "${images[@]}" icon.ico
