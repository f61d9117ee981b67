#!/bin/sh
# Thumbnail benchmark: figures, never a pass/fail test.
#   bench/run_bench.sh [BUILD_DIR]
# Makes a tree of pictures of 4000 x 3000 (BENCH_PICTURES, default 42) in six
# folders, every third one progressive and the rest baseline, then measures:
#   - the decode-only bound: djpeg -scale 1/8 over the same files, one core;
#   - the cold run of mosaix (every thumbnail made) with one worker
#     (taskset -c 0) and with every processor the process may use;
#   - the warm run (every thumbnail fresh);
#   - whether the outputs are identical at every worker count: the catalogues
#     and every thumbnail of the timed runs, and, in a run that logs
#     everything (-v 0) with a catalogue in every folder (-m), every
#     catalogue, log.txt (time stamps aside), console line and thumbnail;
#   - what the progressive scan filter saves on the progressive pictures;
#   - the peak memory of a run over one 9000 x 6000 picture;
#   - the cold and warm runs over one folder of BENCH_FLAT (default 10000)
#     small pictures, where the thumbnail folder grows to as many files.
set -e
build=${1:-build}
top=$(pwd)
gen="$top/$build/tools/picturegen"
mosaix="$top/$build/catalogue/mosaix"
measure="$top/$build/bench/measure"
gain="$top/$build/bench/filter_gain"
work="$top/$build/bench-tree"
count=${BENCH_PICTURES:-42}
flat=${BENCH_FLAT:-10000}
folders=6
workers=$(nproc)

rm -rf "$work"
mkdir -p "$work/pictures" "$work/huge"
echo "Generating $count pictures of 4000 x 3000 (every third progressive) ..."
i=0
progressive_count=0
while [ "$i" -lt "$count" ]; do
  folder="$work/pictures/folder$((i % folders))"
  mkdir -p "$folder"
  kind=""
  if [ $((i % 3)) -eq 2 ]; then
    kind="--progressive"
    progressive_count=$((progressive_count + 1))
    echo "folder$((i % folders))/p$i.jpg" >> "$work/progressive.list"
  fi
  "$gen" --width 4000 --height 3000 --seed "$((i + 1))" --quality 90 $kind "$folder/p$i.jpg"
  i=$((i + 1))
done
"$gen" --width 9000 --height 6000 --seed 99 --quality 90 "$work/huge/huge.jpg"
megabytes=$(du -sm "$work/pictures" | cut -f1)
echo "Copying one picture of 160 x 120 to $flat names in one folder ..."
mkdir -p "$work/flat"
"$gen" --width 160 --height 120 --seed 7 "$work/flat/IMG_00000.jpg"
(cd "$work/flat" && i=1 && while [ "$i" -lt "$flat" ]; do
  cp IMG_00000.jpg "$(printf 'IMG_%05d.jpg' "$i")"
  i=$((i + 1))
done)

# One copy of the pictures per run that makes thumbnails.
for copy in one all; do
  cp -R "$work/pictures" "$work/$copy"
done

run() {  # run DIR COMMAND...: sets $secs and $kb; the command's output is dropped
  dir=$1
  shift
  out=$(cd "$dir" && "$measure" "$@" 2>&1 >/dev/null | tail -n 1)
  secs=${out% *}
  kb=${out#* }
}

cd "$work/pictures"
files=$(find . -name '*.jpg' | sort)
# Warm the page cache so every run reads the same way.
cat $(find "$work" -name '*.jpg') > /dev/null

run "$work/pictures" taskset -c 0 sh -c "for f in $(echo $files); do djpeg -scale 1/8 -outfile /dev/null \"\$f\"; done"
bound=$secs
run "$work/one" taskset -c 0 "$mosaix" -v 9 index.htm
cold_one=$secs cold_one_kb=$kb
run "$work/all" "$mosaix" -v 9 index.htm
cold_all=$secs cold_all_kb=$kb
run "$work/all" "$mosaix" -v 9 index.htm
warm=$secs warm_kb=$kb
run "$work/huge" "$mosaix" -v 9 index.htm
huge=$secs huge_kb=$kb
run "$work/flat" "$mosaix" -v 9 index.htm
flat_cold=$secs flat_cold_kb=$kb
run "$work/flat" "$mosaix" -v 9 index.htm
flat_warm=$secs

# Identical output: the timed runs' catalogues and thumbnails ...
differences=""
cmp -s "$work/one/index.htm" "$work/all/index.htm" || differences="$differences index.htm"
for f in $files; do
  thumb="$(dirname "$f")/thumbs/$(basename "$f")"
  cmp -s "$work/one/$thumb" "$work/all/$thumb" || differences="$differences $thumb"
done
# ... and everything of a run that logs every message, with a catalogue in
# every folder.
# Both runs in the same place: the log names the current directory.
cp -R "$work/pictures" "$work/logged"
(cd "$work/logged" && taskset -c 0 "$mosaix" -v 0 -m index.htm > ../logged-one.out 2> ../logged-one.err) || true
mv "$work/logged" "$work/logged-one"
cp -R "$work/pictures" "$work/logged"
(cd "$work/logged" && "$mosaix" -v 0 -m index.htm > ../logged-all.out 2> ../logged-all.err) || true
mv "$work/logged" "$work/logged-all"
untimed() { sed 's/^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9] //' "$1"; }
for side in one all; do
  untimed "$work/logged-$side.out" > "$work/logged-$side.out.text"
  (cd "$work/logged-$side" && find . -name log.txt | sort | while read -r log; do
    echo "== $log"; untimed "$log"; done) > "$work/logged-$side.logs"
done
cmp -s "$work/logged-one.out.text" "$work/logged-all.out.text" || differences="$differences console"
cmp -s "$work/logged-one.err" "$work/logged-all.err" || differences="$differences stderr"
cmp -s "$work/logged-one.logs" "$work/logged-all.logs" || differences="$differences log.txt"
(cd "$work/logged-one" && find . -type f ! -name log.txt | sort) > "$work/logged-one.files"
(cd "$work/logged-all" && find . -type f ! -name log.txt | sort) > "$work/logged-all.files"
if cmp -s "$work/logged-one.files" "$work/logged-all.files"; then
  for f in $(cat "$work/logged-one.files"); do
    cmp -s "$work/logged-one/$f" "$work/logged-all/$f" || differences="$differences -m:$f"
  done
else
  differences="$differences files-left-behind"
fi
logged_lines=$(wc -l < "$work/logged-one.out")
identical=${differences:-identical}

echo
echo "Progressive scan filter on the progressive pictures (decode at 1/8, best of 3):"
(cd "$work/pictures" && "$gain" $(cat "$work/progressive.list")) | tail -n 1

awk -v n="$count" -v np="$progressive_count" -v mb="$megabytes" -v bound="$bound" \
    -v one="$cold_one" -v all="$cold_all" -v warm="$warm" -v w="$workers" \
    -v okb="$cold_one_kb" -v akb="$cold_all_kb" -v wkb="$warm_kb" -v huge="$huge" -v hkb="$huge_kb" \
    -v same="$identical" -v lines="$logged_lines" \
    -v flat="$flat" -v fcold="$flat_cold" -v fkb="$flat_cold_kb" -v fwarm="$flat_warm" 'BEGIN {
  printf "pictures:                 %d of 4000 x 3000 (%d MB): %d progressive, %d baseline, 6 folders\n", n, mb, np, n - np
  printf "decode-only bound:        %.2f s  (%.1f pictures/s, djpeg -scale 1/8, one core)\n", bound, n / bound
  printf "cold run, 1 worker:       %.2f s  (%.1f pictures/s), %.2fx the bound, peak %.1f MB\n", one, n / one, one / bound, okb / 1024
  printf "cold run, %d workers:      %.2f s  (%.1f pictures/s), %.2fx the bound, peak %.1f MB\n", w, all, n / all, all / bound, akb / 1024
  printf "warm run, %d workers:      %.3f s  (%.0f pictures/s), %.0fx faster than cold, peak %.1f MB\n", w, warm, n / warm, all / warm, wkb / 1024
  printf "one 9000 x 6000 picture:  %.2f s, peak %.1f MB\n", huge, hkb / 1024
  printf "one folder of %d pictures of 160 x 120: cold %.2f s (%.0f pictures/s, peak %.1f MB), warm %.2f s\n", flat, fcold, flat / fcold, fkb / 1024, fwarm
  printf "output at 1 and %d workers: %s (catalogues, thumbnails; with -v 0 -m: %d console lines, every log.txt, catalogue and file)\n", w, same, lines
  printf "targets: cold %d workers <= 0.5x bound: %s; 1 worker <= 0.9x: %s; warm >= 100x faster: %s\n", w,
    (all / bound <= 0.5 ? "met" : "missed"), (one / bound <= 0.9 ? "met" : "missed"), (all / warm >= 100 ? "met" : "missed")
}'
