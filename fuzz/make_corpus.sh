#!/bin/sh
# Regenerates the JPEG seeds of the fuzz corpus (fuzz/corpus/jpeg and
# fuzz/corpus/scan_filter) with the project's own picture generator: tiny
# pictures of every colour kind, baseline and progressive, Huffman and
# arithmetic coding, restart markers, EXIF blocks in both byte orders (one
# with a date taken), one wide picture whose first thumbnail is still above
# 128 pixels (so the second pass is seeded too) and one wide progressive
# picture decoded at 1/8.
#
#   fuzz/make_corpus.sh [path/to/picturegen]
#
# Without an argument the picturegen of build-fuzz/ or build/ is used.  The
# seeds are written over; other files in the corpus (inputs kept from
# findings, named found_*) are left alone.
set -e
cd "$(dirname "$0")/.."
gen="$1"
if [ -z "$gen" ]; then
  for candidate in build-fuzz/tools/picturegen build/tools/picturegen; do
    if [ -x "$candidate" ]; then gen="$candidate"; break; fi
  done
fi
if [ -z "$gen" ] || [ ! -x "$gen" ]; then
  echo "make_corpus.sh: no picturegen; build it first (cmake --build build --target picturegen)" >&2
  exit 1
fi

out=fuzz/corpus/jpeg
mkdir -p "$out"
# name: picturegen options (quality kept low: the seeds stay small)
while read -r name options; do
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  "$gen" --quality 30 $options "$out/$name.jpg"
done <<'LIST'
rgb_8x8             --width 8 --height 8
rgb_444_16x8        --width 16 --height 8 --sampling 444
rgb_422_24x16       --width 24 --height 16 --sampling 422
rgb_440_16x24       --width 16 --height 24 --sampling 440
gray_16x16          --width 16 --height 16 --colour gray
cmyk_16x8           --width 16 --height 8 --colour cmyk --sampling 444
ycck_16x16          --width 16 --height 16 --colour ycck
rgb_prog_32x24      --width 32 --height 24 --progressive
gray_prog_16x8      --width 16 --height 8 --colour gray --progressive
rgb_arith_24x16     --width 24 --height 16 --arithmetic
cmyk_prog_arith_8x8 --width 8 --height 8 --colour cmyk --progressive --arithmetic
rgb_restart_64x48   --width 64 --height 48 --restart 2 --quality 10
rgb_exif_16x16      --width 16 --height 16 --exif-orientation 6
gray_exif_mm_16x8   --width 16 --height 8 --colour gray --exif-orientation 3 --exif-big-endian
gray_wide_1040x8    --width 1040 --height 8 --colour gray --quality 5
rgb_prog_wide_600x8 --width 600 --height 8 --progressive --quality 5
LIST
# An EXIF block with an orientation and a date taken in an Exif sub-IFD (the
# date holds a blank, which the list above cannot pass).
"$gen" --quality 30 --width 16 --height 8 --exif-orientation 6 --exif-taken "2024:07:14 18:30:05" \
  "$out/rgb_exif_taken_16x8.jpg"
echo "$(ls "$out" | wc -l) seeds, $(cat "$out"/* | wc -c) bytes in $out"

# The scan filter's seeds: progressive pictures of every kind, whose AC scans
# of full-resolution components a decode at 1/8 can do without.
out=fuzz/corpus/scan_filter
mkdir -p "$out"
while read -r name options; do
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  "$gen" --quality 30 --progressive $options "$out/$name.jpg"
done <<'LIST'
rgb_420_16x16       --width 16 --height 16
rgb_444_16x8        --width 16 --height 8 --sampling 444
rgb_422_24x16       --width 24 --height 16 --sampling 422
gray_16x16          --width 16 --height 16 --colour gray
cmyk_16x8           --width 16 --height 8 --colour cmyk --sampling 444
ycck_16x16          --width 16 --height 16 --colour ycck
rgb_arith_24x16     --width 24 --height 16 --arithmetic
rgb_restart_32x24   --width 32 --height 24 --restart 1
rgb_exif_16x16      --width 16 --height 16 --exif-orientation 8
LIST
echo "$(ls "$out" | wc -l) seeds, $(cat "$out"/* | wc -c) bytes in $out"
