#!/bin/sh
# Thumbnail benchmark: figures, never a pass/fail test.
#   bench/run_bench.sh [BUILD_DIR]
# Makes a tree of pictures of 4000 x 3000 (BENCH_PICTURES, default 42) in six
# folders, every third one progressive and the rest baseline, then measures:
#   - the decode-only bound: djpeg -scale 1/8 over the same files, one core;
#   - the cold run of mosaix (every thumbnail made) with one worker
#     (taskset -c 0) and with every processor the process may use;
#   - the same two cold runs with --thumb-size 256 (thumbnails in a 256 x 256
#     box, quality 82), beside the peers making the same box at quality 82
#     over the same pictures: GraphicsMagick's `gm mogrify` and libvips'
#     `vipsthumbnail`, each as one command over every picture (on one core
#     and on every core) and two at a time (xargs -P2); each of these the
#     best of BENCH_REPEAT (default 3) cold runs;
#   - the warm run (every thumbnail fresh);
#   - whether the outputs are identical at every worker count: the catalogues
#     and every thumbnail of the timed runs, and, in a run that logs
#     everything (-v 0) with a catalogue in every folder (-m), every
#     catalogue, log.txt (time stamps aside), console line and thumbnail;
#     the same for the --thumb-size 256 runs and for a run with
#     --thumb-size 256 --hidpi --previews 1600;
#   - what the progressive scan filter saves on the progressive pictures,
#     and which scans a decode at 1/2, 1/4 or 1/8 could leave out;
#   - the peak memory of a run over one 9000 x 6000 picture;
#   - the decode speed of PNG, WebP, HEIC and AVIF pictures (format_decode_bench);
#   - how sharp the previews (1600) and --thumb-size 256 thumbnails are over
#     a sweep of source sizes, against a Lanczos-3 reference from the full
#     decode, for every DCT scale and the one mosaix takes, beside
#     vipsthumbnail's and gm's images of the same pictures, lossless (PNG)
#     and as JPEG at the same quality (preview_sharpness);
#   - the cold and warm runs over one folder of BENCH_FLAT (default 10000)
#     small pictures, where the thumbnail folder grows to as many files;
#   - an order file of BENCH_ORDER (default 100000) lines naming no folder,
#     and -m over chains of 50, 100 and 200 folders (seconds, peak memory).
set -e
build=${1:-build}
top=$(pwd)
gen="$top/$build/tools/picturegen"
mosaix="$top/$build/catalogue/mosaix"
measure="$top/$build/bench/measure"
gain="$top/$build/bench/filter_gain"
reach="$top/$build/bench/scan_reach"
work="$top/$build/bench-tree"
count=${BENCH_PICTURES:-42}
flat=${BENCH_FLAT:-10000}
folders=6
workers=$(nproc)

for tool in djpeg cjpeg taskset gm vipsthumbnail; do
  command -v "$tool" > /dev/null || {
    echo "run_bench.sh: $tool is missing; tools/install_deps.sh bench installs it" >&2
    exit 2
  }
done

# The machine may be shared: its load before and after goes with the figures.
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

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

# Thumbnails in a 256 x 256 box, cold, quality 82 (the default), and the
# peers making the same box at the same quality over the same pictures.
# Each of these is timed BENCH_REPEAT times (default 3), every time cold,
# and its best time kept, so that a moment of load from elsewhere on a
# shared machine weighs on no row alone.
repeat=${BENCH_REPEAT:-3}
best() {  # best DIR COMMAND...: run with a fresh copy of the pictures in DIR each time
  dir=$1
  shift
  best_secs="" best_kb=""
  r=0
  while [ "$r" -lt "$repeat" ]; do
    rm -rf "$dir"
    cp -R "$work/pictures" "$dir"
    run "$dir" "$@"
    if [ -z "$best_secs" ] || awk -v a="$secs" -v b="$best_secs" 'BEGIN { exit !(a < b) }'; then
      best_secs=$secs best_kb=$kb
    fi
    r=$((r + 1))
  done
}
best "$work/box-one" taskset -c 0 "$mosaix" --thumb-size 256 -v 9 index.htm
box_one=$best_secs box_one_kb=$best_kb
best "$work/box-all" "$mosaix" --thumb-size 256 -v 9 index.htm
box_all=$best_secs box_all_kb=$best_kb
# Each peer as its manual shows it for a folder of pictures, given every
# picture of the tree on one command line:
#   gm mogrify: `-size` is the manual's hint to the JPEG reader to decode at
#   the smallest DCT scale that still gives at least that size (for these
#   pictures 1/8, as mosaix does); `-output-directory` with
#   `-create-directories` writes the thumbnails under another folder in the
#   pictures' own subfolders; `+profile "*"` leaves out the pictures'
#   profiles, as in the manual's thumbnail example.
#   vipsthumbnail: `-s 256` fits the box, shrinking on load; the picture
#   names are unique in the tree, so one output folder holds every thumbnail.
# Each also runs two at a time, as xargs -P2 hands out BENCH_XARGS_N
# pictures a command.  Both peers use threads of their own (OpenMP in gm,
# libvips' thread pool) on every core they may run on; taskset -c 0 gives
# them one.
per=${BENCH_XARGS_N:-$(( (count + 1) / 2 ))}
gm_options="-create-directories -size 256x256 -resize 256x256 -quality 82 +profile '*'"
peer_rows=""
peer() {  # peer NAME PROCESSES CORES COMMAND-WITH-@OUT@: one row of the peers' table
  name=$1 processes=$2 cores=$3
  dest="$work/peers/$(echo "$name $processes $cores" | tr -c 'a-zA-Z0-9\n' '-')"
  command=$(printf "%s" "$4" | sed "s|@OUT@|$dest|g")
  if [ "$cores" = 1 ]; then pin="taskset -c 0"; else pin=""; fi
  best_secs=""
  r=0
  while [ "$r" -lt "$repeat" ]; do
    rm -rf "$dest"
    mkdir -p "$dest"
    run "$work/pictures" $pin sh -c "$command"
    if [ -z "$best_secs" ] || awk -v a="$secs" -v b="$best_secs" 'BEGIN { exit !(a < b) }'; then
      best_secs=$secs
    fi
    r=$((r + 1))
  done
  made=$(find "$dest" -name '*.jpg' | wc -l)
  peer_rows="$peer_rows$name|$processes|$cores|$best_secs|$made
"
}
list="printf '%s\\n' $(echo $files)"
peer "gm mogrify" 1 1 "gm mogrify -output-directory @OUT@ $gm_options $(echo $files)"
peer "gm mogrify" 1 "$workers" "gm mogrify -output-directory @OUT@ $gm_options $(echo $files)"
peer "gm mogrify" 2 "$workers" "$list | xargs -P2 -n $per gm mogrify -output-directory @OUT@ $gm_options"
peer "vipsthumbnail" 1 1 "vipsthumbnail -s 256 -o '@OUT@/%s.jpg[Q=82]' $(echo $files)"
peer "vipsthumbnail" 1 "$workers" "vipsthumbnail -s 256 -o '@OUT@/%s.jpg[Q=82]' $(echo $files)"
peer "vipsthumbnail" 2 "$workers" "$list | xargs -P2 -n $per vipsthumbnail -s 256 -o '@OUT@/%s.jpg[Q=82]'"

# Identical output: the timed runs' catalogues and thumbnails ...
differences=""
cmp -s "$work/one/index.htm" "$work/all/index.htm" || differences="$differences index.htm"
for f in $files; do
  thumb="$(dirname "$f")/thumbs/$(basename "$f")"
  cmp -s "$work/one/$thumb" "$work/all/$thumb" || differences="$differences $thumb"
done
# same_files A B LABEL: every file of the trees A and B but log.txt (the
# timed runs ran in folders of other names) is the same.
same_files() {
  (cd "$1" && find . -type f ! -name log.txt | sort) > "$work/files-a"
  (cd "$2" && find . -type f ! -name log.txt | sort) > "$work/files-b"
  if cmp -s "$work/files-a" "$work/files-b"; then
    for f in $(cat "$work/files-a"); do
      cmp -s "$1/$f" "$2/$f" || differences="$differences $3:$f"
    done
  else
    differences="$differences $3:files-left-behind"
  fi
}
same_files "$work/box-one" "$work/box-all" "--thumb-size"
# ... and everything of runs that log every message, with a catalogue in
# every folder: with the designed thumbnails, and with box thumbnails at
# twice the box and previews.  Both runs of a pair in the same place: the
# log names the current directory.
untimed() { sed 's/^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9] //' "$1"; }
logged() {  # logged NAME OPTIONS...: the run with one worker and with every one, compared
  name=$1
  shift
  for side in one all; do
    rm -rf "$work/logged"
    cp -R "$work/pictures" "$work/logged"
    if [ "$side" = one ]; then pin="taskset -c 0"; else pin=""; fi
    (cd "$work/logged" && $pin "$mosaix" -v 0 -m "$@" index.htm > "../$name-$side.out" 2> "../$name-$side.err") || true
    rm -rf "$work/$name-$side"
    mv "$work/logged" "$work/$name-$side"
    untimed "$work/$name-$side.out" > "$work/$name-$side.out.text"
    (cd "$work/$name-$side" && find . -name log.txt | sort | while read -r log; do
      echo "== $log"; untimed "$log"; done) > "$work/$name-$side.logs"
  done
  cmp -s "$work/$name-one.out.text" "$work/$name-all.out.text" || differences="$differences $name:console"
  cmp -s "$work/$name-one.err" "$work/$name-all.err" || differences="$differences $name:stderr"
  cmp -s "$work/$name-one.logs" "$work/$name-all.logs" || differences="$differences $name:log.txt"
  same_files "$work/$name-one" "$work/$name-all" "$name"
}
logged logged
logged_lines=$(wc -l < "$work/logged-one.out")
logged hidpi --thumb-size 256 --hidpi --previews 1600
hidpi_lines=$(wc -l < "$work/hidpi-one.out")
hidpi_files=$(find "$work/hidpi-one" -type f -path '*/thumbs/*' | wc -l)
identical=${differences:-identical}

echo
echo "Progressive scan filter on the progressive pictures (decode at 1/8, best of 3):"
(cd "$work/pictures" && "$gain" $(cat "$work/progressive.list")) | tail -n 1
if [ -s "$work/progressive.list" ]; then
  echo "Scans a decode at 1/2, 1/4 or 1/8 could leave out with the same pixels (scan_reach), of the"
  echo "generator's first progressive picture and of cjpeg -progressive -quality 90 of a baseline one:"
  djpeg -outfile "$work/baseline.ppm" "$work/pictures/folder0/p0.jpg"
  cjpeg -progressive -quality 90 -outfile "$work/cjpeg-progressive.jpg" "$work/baseline.ppm"
  (cd "$work" && "$reach" "pictures/$(head -n 1 progressive.list)" cjpeg-progressive.jpg) | grep 'could be left out'
fi

awk -v n="$count" -v np="$progressive_count" -v mb="$megabytes" -v bound="$bound" \
    -v one="$cold_one" -v all="$cold_all" -v warm="$warm" -v w="$workers" \
    -v okb="$cold_one_kb" -v akb="$cold_all_kb" -v wkb="$warm_kb" -v huge="$huge" -v hkb="$huge_kb" \
    -v same="$identical" -v lines="$logged_lines" -v hlines="$hidpi_lines" -v hfiles="$hidpi_files" \
    -v flat="$flat" -v fcold="$flat_cold" -v fkb="$flat_cold_kb" -v fwarm="$flat_warm" 'BEGIN {
  printf "pictures:                 %d of 4000 x 3000 (%d MB): %d progressive, %d baseline, 6 folders\n", n, mb, np, n - np
  printf "decode-only bound:        %.2f s  (%.1f pictures/s, djpeg -scale 1/8, one core)\n", bound, n / bound
  printf "cold run, 1 worker:       %.2f s  (%.1f pictures/s), %.2fx the bound, peak %.1f MB\n", one, n / one, one / bound, okb / 1024
  printf "cold run, %d workers:      %.2f s  (%.1f pictures/s), %.2fx the bound, peak %.1f MB\n", w, all, n / all, all / bound, akb / 1024
  printf "warm run, %d workers:      %.3f s  (%.0f pictures/s), %.0fx faster than cold, peak %.1f MB\n", w, warm, n / warm, all / warm, wkb / 1024
  printf "one 9000 x 6000 picture:  %.2f s, peak %.1f MB\n", huge, hkb / 1024
  printf "one folder of %d pictures of 160 x 120: cold %.2f s (%.0f pictures/s, peak %.1f MB), warm %.2f s\n", flat, fcold, flat / fcold, fkb / 1024, fwarm
  printf "output at 1 and %d workers: %s (catalogues, thumbnails; with -v 0 -m: %d console lines, every log.txt, catalogue and file; the same for --thumb-size 256, and with -v 0 -m for --thumb-size 256 --hidpi --previews 1600: %d console lines, %d thumbnails and previews)\n", w, same, lines, hlines, hfiles
  printf "targets: cold %d workers <= 0.5x bound: %s; 1 worker <= 0.9x: %s; warm >= 100x faster: %s\n", w,
    (all / bound <= 0.5 ? "met" : "missed"), (one / bound <= 0.9 ? "met" : "missed"), (all / warm >= 100 ? "met" : "missed")
}'

echo
echo "Thumbnails in a 256 x 256 box at quality 82, cold, $count pictures, best of $repeat runs (the designed"
echo "thumbnails: the runs above); x mosaix: the row's time over mosaix --thumb-size 256's on as many"
echo "cores (the target: at least 2.00 for every peer):"
printf '%s' "$peer_rows" | awk -F'|' -v n="$count" -v w="$workers" -v one="$box_one" -v all="$box_all" \
    -v okb="$box_one_kb" -v akb="$box_all_kb" -v done1="$cold_one" -v doneall="$cold_all" -v per="$per" '
BEGIN {
  printf "%-40s %9s %5s %8s %10s %9s\n", "tool", "processes", "cores", "seconds", "pictures/s", "x mosaix"
  printf "%-40s %9s %5d %8.2f %10.1f %9s\n", "mosaix, designed thumbnails, 1 worker", 1, 1, done1, n / done1, "-"
  printf "%-40s %9s %5d %8.2f %10.1f %9s\n", "mosaix, designed thumbnails, " w " workers", 1, w, doneall, n / doneall, "-"
  printf "%-40s %9s %5d %8.2f %10.1f %9.2f   peak %.1f MB\n", "mosaix --thumb-size 256, 1 worker", 1, 1, one, n / one, 1, okb / 1024
  printf "%-40s %9s %5d %8.2f %10.1f %9.2f   peak %.1f MB\n", "mosaix --thumb-size 256, " w " workers", 1, w, all, n / all, 1, akb / 1024
  missed = 0
}
{
  tool = $1 ($2 > 1 ? ", xargs -P" $2 " -n " per : ", one command")
  mine = ($3 == 1 ? one : all)
  note = ($5 == n ? "" : sprintf("   made %d of %d", $5, n))
  printf "%-40s %9d %5d %8.2f %10.1f %9.2f%s\n", tool, $2, $3, $4, n / $4, $4 / mine, note
  if ($4 / mine < 2) missed = 1
}
END { printf "target: mosaix in at most half the time of every peer: %s\n", missed ? "missed" : "met" }'
echo "load average (1, 5, 15 minutes) before the benchmark: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)"

# The other formats: pictures per second decoding generated 4000 x 3000
# PNG, WebP, HEIC and AVIF pictures (their own encoders make them), and the
# pixels a byte of flat pictures, from which the readers' bounds were set.
echo
echo "Decoding the other formats (format_decode_bench):"
"$top/$build/bench/format_decode_bench" --work "$work/formats"

# Sharpness of the sized images over a sweep of source sizes: the pictures
# made once, each peer's image of each (lossless PNG, and JPEG at the
# sweep's quality: 85 for the previews, 82 for the thumbnails), then every
# image against the reference.
echo
echo "Sharpness of previews and --thumb-size thumbnails over source sizes (preview_sharpness):"
sharp="$work/sharpness"
rm -rf "$sharp"
mkdir -p "$sharp/vipsthumbnail" "$sharp/gm"
"$top/$build/bench/preview_sharpness" --make "$sharp" > /dev/null
for picture in "$sharp"/p*.jpg; do
  name=$(basename "$picture" .jpg)
  box=${name#p}
  box=${box%%_*}
  quality=85
  [ "$box" = 256 ] && quality=82
  vipsthumbnail -s "$box" -o "$sharp/vipsthumbnail/%s.png" "$picture"
  vipsthumbnail -s "$box" -o "$sharp/vipsthumbnail/%s.jpg[Q=$quality]" "$picture"
  gm convert -size "${box}x${box}" "$picture" -resize "${box}x${box}" "$sharp/gm/$name.png"
  gm convert -size "${box}x${box}" "$picture" -resize "${box}x${box}" -quality "$quality" \
    "$sharp/gm/$name.jpg"
done
"$top/$build/bench/preview_sharpness" "$sharp"

# Trees that cost more than their pictures: an order file of BENCH_ORDER
# (default 100000) lines naming no folder, beside two pictures, and a
# catalogue in every folder (-m) of chains of 50, 100 and 200 folders with
# two pictures at the bottom.  Seconds and peak memory of each run.
echo
echo "Order files and deep chains (seconds, peak KiB):"
order_lines=${BENCH_ORDER:-100000}
mkdir -p "$work/order/a"
"$gen" --width 64 --height 48 "$work/order/a/p1.jpg" > /dev/null
"$gen" --width 64 --height 48 "$work/order/a/p2.jpg" > /dev/null
awk -v n="$order_lines" 'BEGIN { for (i = 0; i < n; ++i) printf "missing folder %d\r\n", i }' \
  > "$work/order/dirlist.dat"
run "$work/order" "$mosaix" -v 9 index.htm
printf '  order file of %d lines (%d bytes): %s s, %s KiB\n' "$order_lines" \
  "$(wc -c < "$work/order/dirlist.dat")" "$secs" "$kb"
for depth in 50 100 200; do
  chain="$work/chain$depth"
  path="$chain"
  i=0
  while [ $i -lt "$depth" ]; do path="$path/d"; i=$((i + 1)); done
  mkdir -p "$path"
  "$gen" --width 64 --height 48 "$path/p1.jpg" > /dev/null
  "$gen" --width 64 --height 48 "$path/p2.jpg" > /dev/null
  run "$chain" "$mosaix" -v 9 -m index.htm
  printf '  -m over a chain of %d folders: %s s, %s KiB\n' "$depth" "$secs" "$kb"
done
