#!/bin/sh
# Installs the Debian packages the build, the tests, the demo and the
# benchmark need, when any is missing.  Uses sudo when not run as root.
# groff-base formats the man pages for their test; dpkg-dev and file let
# `make package` find the libraries the package depends on.  libpng-dev,
# libwebp-dev (libwebp, libwebpdemux, libwebpmux) and libheif-dev (whose
# library brings the HEVC and AV1 decoders and the x265 and aom encoders)
# decode the other picture formats and, with zlib1g-dev, let the tests make
# them.  libraw-dev, libavformat-dev, libavcodec-dev, libswscale-dev and
# libavutil-dev are the raw and video decoders of the media helper
# (mosaix-media), whose tests also encode their videos through libavcodec;
# libseccomp-dev is the helper's sandbox.
set -e
packages="g++ make cmake pkg-config libjpeg62-turbo-dev libjpeg-turbo-progs liblcms2-dev libgtest-dev qt6-base-dev groff-base dpkg-dev file libpng-dev libwebp-dev libheif-dev zlib1g-dev libraw-dev libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libseccomp-dev"
# `install_deps.sh fuzz`: also clang and its runtime libraries (libFuzzer and
# the sanitizers) for the fuzz targets.  `install_deps.sh bench`: also the
# peer thumbnailers the benchmark measures beside mosaix (gm, vipsthumbnail).
# `install_deps.sh browser`: also Chromium, in which `make browser-test` and
# tools/make_screenshots.sh show the pages headless.
case "${1:-}" in
  "") ;;
  fuzz) packages="$packages clang libclang-rt-14-dev" ;;
  bench) packages="$packages graphicsmagick libvips-tools" ;;
  browser) packages="$packages chromium" ;;
  *) echo "usage: $0 [fuzz|bench|browser]" >&2; exit 2 ;;
esac
missing=""
for p in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    *"install ok installed"*) ;;
    *) missing="$missing $p" ;;
  esac
done
[ -z "$missing" ] && exit 0
echo "Installing Debian packages:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get install -y --no-install-recommends $missing </dev/null || {
  $sudo apt-get update </dev/null
  $sudo apt-get install -y --no-install-recommends $missing </dev/null
}
