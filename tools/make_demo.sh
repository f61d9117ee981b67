#!/bin/sh
# Builds an example photo tree under demo/, makes its catalogues with mosaix
# in style 5 (one in every folder, each titled with its folder and linked to
# the others) and indexes them with vinedex in its style 5, the same look.
set -e
build=${1:-build}
top=$(pwd)
gen="$top/$build/tools/picturegen"
mosaix="$top/$build/catalogue/mosaix"
formatgen="$top/$build/tools/formatgen"
vinedex="$top/$build/linkmaker/vinedex"

rm -rf demo
mkdir -p demo/photos
cd demo/photos

pic() {  # pic PATH WIDTH HEIGHT SEED [more picturegen options]
  path=$1 w=$2 h=$3 seed=$4
  shift 4
  mkdir -p "$(dirname "$path")"
  "$gen" --width "$w" --height "$h" --seed "$seed" "$@" "$path"
}

# Most pictures carry the date they were taken (EXIF), as a camera's do.
pic Beach.jpg 1600 1200 1 --exif-taken "2024:08:03 10:12:44" --exif-make Canon \
  --exif-model "Canon EOS R6" --exif-lens "RF24-105mm F4 L IS USM" --exif-focal 35/1 \
  --exif-fnumber 8/1 --exif-exposure 1/500 --exif-iso 100 --exif-gps 43.2965,5.3698
pic sunset.JPG 2048 1536 2 --progressive --exif-taken "2024:08:03 20:47:09"
pic "Summer 2024/Lake.jpg" 1200 1600 3 --exif-taken "2024:07:14 18:30:05"
pic "Summer 2024/Boat & Sail #2.jpg" 1024 768 4 --exif-taken "2024:07:15 09:02:31"
pic "Summer 2024/Pier.jpg" 4000 3000 5 --exif-taken "2024:07:15 11:45:00"
pic Family/Kids/Playground.jpg 1600 1200 6 --exif-taken "2023:05:20 15:10:12"
pic Family/Kids/Birthday.jpg 1600 1200 7 --colour gray
pic Family/Parents/Garden.jpg 1280 960 8 --colour cmyk --sampling 444 --exif-taken "2023:06:01 17:00:00"
pic Mountains/Summit.jpg 3000 2000 9 --exif-taken "2022:09:10 12:31:56"
pic Mountains/Phone.jpg 1600 1200 12 --exif-orientation 6 --mark --exif-taken "2022:09:10 13:05:20"
pic Mountains/Valley/Tiny.jpg 100 80 10
pic 2001.05/Old\ scan.jpg 800 600 11 --quality 60

# A phone's folder: HEIC as phones store it (sideways, with its own
# thumbnail), AVIF, a WebP download and a PNG screenshot with transparency.
other() {  # other PATH FORMAT WIDTH HEIGHT SEED [more formatgen options]
  path=$1 format=$2 w=$3 h=$4 seed=$5
  shift 5
  mkdir -p "$(dirname "$path")"
  "$formatgen" --format "$format" --width "$w" --height "$h" --seed "$seed" "$@" "$path"
}
other Phone/IMG_0001.HEIC heic 2016 1512 21 --orientation 6 --thumbnail 320 --mark
other Phone/IMG_0002.avif avif 1600 1200 22
other Phone/download.webp webp 1200 800 23
other Phone/Screenshot.png png 1170 2532 24 --alpha
pic Phone/IMG_0003.JPG 2016 1512 25

# Folder order: the order file lists the folders to walk, in its order;
# 2001.05 has a dot in its name and is reached only because it is listed.
printf 'Summer 2024\r\nFamily\r\nMountains\r\nPhone\r\n2001.05\r\n' > dirlist.dat
printf 'Parents\r\nKids\r\n' > Family/DIRLIST.DAT

# Style 5: a page for phones and every other screen.  No tpl.htm here, or it
# would take the style's place (examples/gallery.htm is the same page as a
# template, to start one's own from).  Thumbnails in a 256-pixel box, made at
# twice that for high-density screens, and previews of 1600 pixels that the
# page's viewer shows instead of the originals.
echo "== mosaix -m -s 5 -h \"Demo photographs\" index.htm  (in demo/photos)"
"$mosaix" -m -s 5 -h "Demo photographs" index.htm </dev/null

if [ -x "$vinedex" ]; then
  # No lktpl.htm here, or it would take the style's place (examples/lktpl.htm
  # is a link template to start one's own from).
  cd "$top/demo"
  echo "== vinedex --style 5 -h \"Demo catalogues\" catalogues.htm index.htm  (in demo)"
  "$vinedex" --style 5 -h "Demo catalogues" catalogues.htm index.htm </dev/null
fi

echo
echo "Catalogue:   $top/demo/photos/index.htm"
[ -f "$top/demo/catalogues.htm" ] && echo "Index page:  $top/demo/catalogues.htm"
echo "Run log:     $top/demo/photos/log.txt"
