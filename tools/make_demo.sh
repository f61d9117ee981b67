#!/bin/sh
# Builds an example photo tree under demo/, makes its catalogues with mosaix
# (one in every folder) and indexes them with vinedex.
set -e
build=${1:-build}
top=$(pwd)
gen="$top/$build/tools/picturegen"
mosaix="$top/$build/catalogue/mosaix"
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

pic Beach.jpg 1600 1200 1
pic sunset.JPG 2048 1536 2 --progressive
pic "Summer 2024/Lake.jpg" 1200 1600 3
pic "Summer 2024/Boat & Sail #2.jpg" 1024 768 4
pic "Summer 2024/Pier.jpg" 4000 3000 5
pic Family/Kids/Playground.jpg 1600 1200 6
pic Family/Kids/Birthday.jpg 1600 1200 7 --colour gray
pic Family/Parents/Garden.jpg 1280 960 8 --colour cmyk --sampling 444
pic Mountains/Summit.jpg 3000 2000 9
pic Mountains/Phone.jpg 1600 1200 12 --exif-orientation 6 --mark
pic Mountains/Valley/Tiny.jpg 100 80 10
pic 2001.05/Old\ scan.jpg 800 600 11 --quality 60

# Folder order: the order file lists the folders to walk, in its order;
# 2001.05 has a dot in its name and is reached only because it is listed.
printf 'Summer 2024\r\nFamily\r\nMountains\r\n2001.05\r\n' > dirlist.dat
printf 'Parents\r\nKids\r\n' > Family/DIRLIST.DAT
cp "$top/examples/tpl.htm" tpl.htm

echo "== mosaix -m -h \"Demo photographs\" index.htm  (in demo/photos)"
"$mosaix" -m -h "Demo photographs" index.htm </dev/null

if [ -x "$vinedex" ]; then
  cd "$top/demo"
  cp "$top/examples/lktpl.htm" lktpl.htm
  echo "== vinedex -h \"Demo catalogues\" catalogues.htm index.htm  (in demo)"
  "$vinedex" -h "Demo catalogues" catalogues.htm index.htm </dev/null
fi

echo
echo "Catalogue:   $top/demo/photos/index.htm"
[ -f "$top/demo/catalogues.htm" ] && echo "Index page:  $top/demo/catalogues.htm"
echo "Run log:     $top/demo/photos/log.txt"
