#!/bin/sh
# Makes the README's two pictures of the demo's catalogue (style 5) again:
# docs/screenshot-phone.png (390 x 844) and docs/screenshot-desktop.png
# (1280 x 800), in headless Chromium.  Run `make demo` first (`make
# screenshots` does both); `tools/install_deps.sh browser` installs Chromium.
#
# usage: tools/make_screenshots.sh [PAGE]   (default demo/photos/index.htm)
set -e
top=$(pwd)
page=${1:-demo/photos/index.htm}
chromium=${CHROMIUM:-/usr/bin/chromium}
[ -f "$page" ] || { echo "$page is missing: run make demo first" >&2; exit 2; }
[ -x "$chromium" ] || { echo "$chromium is missing: tools/install_deps.sh browser" >&2; exit 2; }
case "$page" in /*) url="file://$page" ;; *) url="file://$top/$page" ;; esac

profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT INT TERM
shot() {  # shot OUTPUT WIDTH HEIGHT
  "$chromium" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --hide-scrollbars --run-all-compositor-stages-before-draw \
    --virtual-time-budget=5000 --window-size="$2,$3" --screenshot="$top/$1" "$url" \
    >/dev/null 2>&1
  [ -s "$top/$1" ] || { echo "no screenshot made: $1" >&2; exit 1; }
  # With GraphicsMagick at hand (tools/install_deps.sh bench), 256 colours
  # keep the picture a third of the size with no difference to see.
  if command -v gm >/dev/null 2>&1; then
    gm convert "$top/$1" -colors 256 "PNG8:$top/$1.tmp" && mv "$top/$1.tmp" "$top/$1"
  fi
  echo "$1 ($2 x $3, $(wc -c < "$top/$1") bytes)"
}
mkdir -p docs
shot docs/screenshot-phone.png 390 844
shot docs/screenshot-desktop.png 1280 800
