#!/usr/bin/env bash
# Regenerates the seeds of fuzz_picture (fuzz/corpus/fuzz_picture/): a tiny
# picture in each format the image bank decodes, as the show's own tools make
# them, and the bombs that once cost the show a gigabyte (headers declaring
# huge pictures in a few bytes). The seeds are committed; run this only when
# they should change. The corpus also keeps what fuzzing found (PNGs that
# kept libpng reading for ever: long-chunk.png, no-image-data.png); this
# script leaves those as they are.
#   fuzz/make-picture-seeds.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/fuzz/corpus/fuzz_picture
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -y -f lavfi -i "$1" -frames:v 1 "${@:2}"; }

# As the show's pictures are made: paletted PNG, the darkest colour black.
ff "testsrc=size=12x9" -pix_fmt rgb24 "$work/rgb.png"
pngquant --force --nofs 8 --output "$out/palette.png" "$work/rgb.png"
ff "color=c=0x4dff88:size=5x4" -pix_fmt gray "$out/grey.png"
ff "testsrc=size=6x5" -pix_fmt rgba "$out/rgba.png"
convert "$work/rgb.png" -strip -interlace PNG "$out/interlaced.png"
ff "testsrc=size=7x5" -pix_fmt bgr24 "$out/rgb24.bmp"
ff "testsrc=size=7x5" -pix_fmt pal8 "$out/pal8.bmp"
convert "$work/rgb.png" -strip -colors 4 BMP3:"$out/four-colours.bmp"
ff "testsrc=size=10x8" "$out/picture.gif"
ff "testsrc=size=16x16" "$out/baseline.jpg"
convert "$work/rgb.png" -strip -interlace Plane "$out/progressive.jpg"

# The bombs. A PNG header of 16383x16383 grey pixels and the start of its
# data, then its end: the decoder makes its surface before it reads the data. (A chunk's
# CRC is the one gzip puts at its end, there little-endian.)
crc() { gzip -c | tail -c 8 | head -c 4 | od -An -tx1 | awk '{ printf "\\x%s\\x%s\\x%s\\x%s", $4, $3, $2, $1 }'; }
ihdr='IHDR\0\0\x3f\xff\0\0\x3f\xff\x08\0\0\0\0'
idat="IDAT\\x78\\x9c$(printf '\\xed%.0s' $(seq 1 60))"
{
  printf '\x89PNG\r\n\x1a\n\0\0\0\x0d'; printf "$ihdr"; printf "$(printf "$ihdr" | crc)"
  printf '\0\0\0\x3e'; printf "$idat"; printf "$(printf "$idat" | crc)"
  printf '\0\0\0\0IEND\xae\x42\x60\x82'
} > "$out/bomb.png"
# BMP: a 54-byte header of a 30000x30000 32-bit picture, and no pixels.
printf 'BM\0\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x30\x75\0\0\x30\x75\0\0\x01\0\x20\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' > "$out/bomb.bmp"
# GIF: a 1x1 screen holding a 65535x65535 image.
printf 'GIF89a\x01\0\x01\0\0\0\0,\0\0\0\0\xff\xff\xff\xff\0\x08\x02\x4c\x01\0;' > "$out/bomb.gif"
# JPEG: a frame of 65500x65500 after SOI.
printf '\xff\xd8\xff\xc0\0\x11\x08\xff\xdc\xff\xdc\x03\x01\x22\0\x02\x11\x01\x03\x11\x01\xff\xd9' > "$out/bomb.jpg"
ls -l "$out"
