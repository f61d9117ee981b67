#!/bin/sh
# Thumbnail benchmark: figures, never a pass/fail test.
#   bench/run_bench.sh [BUILD_DIR]
# Makes a tree of 40 baseline pictures of 4000 x 3000 in several folders,
# then measures: the decode-only bound (djpeg -scale 1/8 over the same files),
# the cold run of mosaix (every thumbnail made), the warm run (every thumbnail
# fresh), and the peak memory of a run over one 9000 x 6000 picture.
set -e
build=${1:-build}
top=$(pwd)
gen="$top/$build/tools/picturegen"
mosaix="$top/$build/catalogue/mosaix"
measure="$top/$build/bench/measure"
work="$top/$build/bench-tree"
count=${BENCH_PICTURES:-40}

rm -rf "$work"
mkdir -p "$work/tree" "$work/huge"
echo "Generating $count pictures of 4000 x 3000 ..."
i=0
while [ "$i" -lt "$count" ]; do
  folder="$work/tree/folder$((i % 5))"
  mkdir -p "$folder"
  "$gen" --width 4000 --height 3000 --seed "$((i + 1))" --quality 90 "$folder/p$i.jpg"
  i=$((i + 1))
done
"$gen" --width 9000 --height 6000 --seed 99 --quality 90 "$work/huge/huge.jpg"
megabytes=$(du -sm "$work/tree" | cut -f1)

run() {  # run LABEL DIR COMMAND...: prints nothing, sets $secs and $kb
  label=$1 dir=$2
  shift 2
  out=$(cd "$dir" && "$measure" "$@" 2>&1 >/dev/null | tail -n 1)
  secs=${out% *}
  kb=${out#* }
}

cd "$work/tree"
files=$(find . -name '*.jpg' -not -path '*/thumbs/*' | sort)
# Warm the page cache so every run reads the same way.
cat $files > /dev/null

run bound "$work/tree" sh -c "for f in $(echo $files); do djpeg -scale 1/8 -outfile /dev/null \"\$f\"; done"
bound=$secs
run cold "$work/tree" "$mosaix" -v 9 index.htm
cold=$secs cold_kb=$kb
run warm "$work/tree" "$mosaix" -v 9 index.htm
warm=$secs warm_kb=$kb
run huge "$work/huge" "$mosaix" -v 9 index.htm
huge=$secs huge_kb=$kb

awk -v n="$count" -v mb="$megabytes" -v bound="$bound" -v cold="$cold" -v warm="$warm" \
    -v ckb="$cold_kb" -v wkb="$warm_kb" -v huge="$huge" -v hkb="$huge_kb" 'BEGIN {
  printf "pictures:                 %d of 4000 x 3000 (%d MB), baseline, 5 folders\n", n, mb
  printf "decode-only bound:        %.2f s  (%.1f pictures/s, djpeg -scale 1/8)\n", bound, n / bound
  printf "cold run:                 %.2f s  (%.1f pictures/s), %.2fx the bound, peak %.1f MB\n", cold, n / cold, cold / bound, ckb / 1024
  printf "warm run:                 %.3f s  (%.0f pictures/s), %.0fx faster than cold, peak %.1f MB\n", warm, n / warm, cold / warm, wkb / 1024
  printf "one 9000 x 6000 picture:  %.2f s, peak %.1f MB\n", huge, hkb / 1024
}'
