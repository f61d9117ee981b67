#!/bin/sh
# Checks the pages for today's screens in a real browser: headless Chromium
# at a phone's width (390 px), light and dark.  `make browser-test` runs it;
# `tools/install_deps.sh browser` installs Chromium.
#
# For vinedex --style 5 (and, beside it, mosaix -s 5) over a small tree made
# here: the page is laid out no wider than the window (no sideways scroll),
# its -h title is the document's title and a heading that is shown, and the
# dark colour scheme gives the page a dark background (standards mode, too).
# Then style 5's viewer, driven as a user would: a thumbnail opens it with
# the counter ("1 / 3") and the camera's facts, the arrow keys move on, Tab
# goes round its controls only, Escape closes it with the focus back on the
# thumbnail, and Back closes it and stays on the page; no link or button
# shown, on the page or in the viewer, is without a name.
# Prints one line a check and ends with status 1 when any fails.
#
# usage: tools/check_pages.sh [BUILD_DIR]   (default build)
set -e
build=${1:-build}
top=$(pwd)
vinedex="$top/$build/linkmaker/vinedex"
mosaix="$top/$build/catalogue/mosaix"
gen="$top/$build/tools/picturegen"
chromium=${CHROMIUM:-/usr/bin/chromium}
for program in "$vinedex" "$mosaix" "$gen"; do
  [ -x "$program" ] || { echo "$program is missing: build first (make build)" >&2; exit 2; }
done
[ -x "$chromium" ] || { echo "$chromium is missing: tools/install_deps.sh browser" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# A tree of catalogues with titles of every length, one name without a
# break in it, as a phone must show them.
mkdir -p "$work/tree/Summer 2024/Lake" "$work/tree/Family"
page() {  # page PATH TITLE
  printf '<html><head><title>%s</title></head><body></body></html>\n' "$2" > "$work/tree/$1"
}
page index.htm "Our photographs"
page "Summer 2024/index.htm" "Our photographs - Summer 2024"
page "Summer 2024/Lake/index.htm" "Our photographs - Summer 2024/Lake, the evening we stayed out until the stars came out"
page "Family/index.htm" "Family_pictures_with_a_name_that_has_no_place_to_break_it_on_a_phone"
page "Family/other.htm" "Not a catalogue"

# A catalogue of style 5 beside it, with pictures wider than a phone.
mkdir -p "$work/photos/Summer 2024"
"$gen" --width 1600 --height 1200 --seed 1 --exif-make Canon --exif-model "Canon EOS 5D" \
  --exif-fnumber 28/10 --exif-gps 47.1,8.5 "$work/photos/Beach.jpg"
"$gen" --width 640 --height 480 --seed 3 "$work/photos/Dunes.jpg"
"$gen" --width 1200 --height 1600 --seed 2 "$work/photos/Summer 2024/Lake at dusk with a long name.jpg"

(cd "$work/tree" && "$vinedex" --style 5 -h "Our catalogues" catalogues.htm index.htm \
  </dev/null >/dev/null)
(cd "$work/photos" && "$mosaix" -m -s 5 -h "Our holidays" index.htm </dev/null >/dev/null)

# Headless Chromium will not make its window narrower than 500 px, so each
# page is shown in a frame of 390 x 844 px inside a probe page beside it,
# whose script measures the page once it is loaded and writes what it saw
# into an attribute of its own <html>, read back from --dump-dom.  Local
# files may reach each other only with --allow-file-access-from-files.
probe_page() {  # probe_page PAGE: writes the probe page beside PAGE, prints its path
  probe="$(dirname "$1")/.probe-$(basename "$1")"
  cat > "$probe" <<PROBE
<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>body { margin: 0; } iframe { border: 0; display: block; }</style></head>
<body><iframe id="page" width="390" height="844" src="$(basename "$1")"></iframe>
<script>
var frame = document.getElementById("page");
frame.addEventListener("load", function () {
  var doc = frame.contentDocument, root = doc.documentElement, h1 = doc.querySelector("h1");
  var shown = h1 && h1.getBoundingClientRect().height > 0 ? h1.textContent : "";
  document.documentElement.setAttribute("data-probe", "window=" + root.clientWidth +
      ";scroll=" + root.scrollWidth + ";mode=" + doc.compatMode + ";title=" + doc.title +
      ";h1=" + shown + ";background=" + getComputedStyle(doc.body).backgroundColor + ";");
});
</script></body></html>
PROBE
  printf '%s\n' "$probe"
}

failures=0
check() {  # check NAME PAGE TITLE
  name=$1 page=$2 title=$3
  probe=$(probe_page "$page")
  for scheme in light dark; do
    flag=""
    [ "$scheme" = dark ] && flag="--force-dark-mode"
    dom=$("$chromium" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
      --disable-background-networking --disable-component-update --disable-sync \
      --user-data-dir="$work/profile" --window-size=800,900 --hide-scrollbars \
      --allow-file-access-from-files --virtual-time-budget=5000 $flag \
      --dump-dom "file://$probe" 2>/dev/null) || true
    result=$(printf '%s' "$dom" | sed -n 's/.*data-probe="\([^"]*\)".*/\1/p' | head -n 1)
    field() { printf '%s' "$result" | sed -n "s/.*$1=\([^;]*\);.*/\1/p"; }
    window=$(field window) scroll=$(field scroll) mode=$(field mode) seen=$(field title)
    h1=$(field h1) background=$(field background)
    problems=""
    [ -n "$result" ] || problems="; no probe result"
    [ "$window" = 390 ] || problems="$problems; window $window px, not 390"
    { [ -n "$scroll" ] && [ "$scroll" -le "${window:-0}" ]; } 2>/dev/null ||
      problems="$problems; laid out $scroll px wide: sideways scroll"
    [ "$mode" = CSS1Compat ] || problems="$problems; rendered in $mode, not standards mode"
    [ "$seen" = "$title" ] || problems="$problems; document title '$seen'"
    [ "$h1" = "$title" ] || problems="$problems; heading shown '$h1'"
    # The light page is light, the dark one dark (each channel under 128).
    # A transparent background (rgba with alpha 0) is neither.
    shade=$(printf '%s' "$background" | awk -F'[(), ]+' '
      /^rgba/ && $5 == 0 { print "transparent"; next }
      NF >= 4 { print ($2 < 128 && $3 < 128 && $4 < 128) ? "dark" : "light" }')
    [ "$shade" = "$scheme" ] || problems="$problems; $scheme scheme with background '$background'"
    if [ -z "$problems" ]; then
      echo "ok    $name, $scheme: $scroll px wide in $window px, $mode, title '$seen' shown, background $background"
    else
      echo "FAIL  $name, $scheme: ${problems#; }"
      failures=$((failures + 1))
    fi
  done
}

# The viewer of a style-5 page, in a frame of a probe page as above: each
# step waits a moment (history.back() closes the viewer later, by its
# popstate), and the probe writes what each step saw.
viewer_probe() {  # viewer_probe PAGE: writes the probe page beside PAGE, prints its path
  probe="$(dirname "$1")/.viewer-$(basename "$1")"
  cat > "$probe" <<'PROBE'
<!DOCTYPE html>
<html><head><meta charset="utf-8"></head>
<body><iframe id="page" width="390" height="844" src="PAGE"></iframe>
<script>
var frame = document.getElementById("page"), seen = [];
function key(doc, name, shift) {
  doc.dispatchEvent(new KeyboardEvent("keydown", { key: name, shiftKey: !!shift, bubbles: true }));
}
frame.addEventListener("load", function () {
  var win = frame.contentWindow, doc = frame.contentDocument, page = win.location.href;
  var links = doc.querySelectorAll("a.pic"), box = function () { return doc.querySelector(".viewer"); };
  var focused = function () {
    var e = doc.activeElement;
    return e === links[0] ? "thumbnail 1" : e === links[1] ? "thumbnail 2" : e.getAttribute("aria-label") || e.tagName;
  };
  var state = function () {
    var b = box();
    return (b && !b.hidden ? "open " + b.querySelector(".count").textContent : "closed") + ", focus " + focused();
  };
  // Links and buttons shown with no name for a screen reader: no text, no
  // aria-label, no image with an alt text inside.
  var unlabeled = function () {
    var names = [];
    Array.prototype.forEach.call(doc.querySelectorAll("a[href], button"), function (e) {
      if (!e.getClientRects().length) return;
      var img = e.querySelector("img[alt]");
      if (!(e.getAttribute("aria-label") || e.textContent.trim() || (img && img.alt)))
        names.push(e.outerHTML.slice(0, 40).replace(/[;"<>&]/g, ""));
    });
    return names.length ? names.join(" ") : "none";
  };
  var steps = [
    function () { links[0].focus(); links[0].click(); seen.push("open=" + state());
                  seen.push("facts=" + box().querySelector(".exif").textContent);
                  seen.push("unlabeled=" + unlabeled()); },
    function () { key(doc, "ArrowRight"); seen.push("right=" + state()); },
    function () { key(doc, "Tab"); seen.push("tab=" + state()); },
    function () { key(doc, "Tab", true); seen.push("backtab=" + state()); },
    function () { key(doc, "Escape"); },
    function () { seen.push("escape=" + state()); },
    function () { links[0].click(); seen.push("again=" + state()); win.history.back(); },
    function () { seen.push("back=" + state() + (win.location.href === page ? ", same page" : ", left the page")); },
  ];
  (function next(i) {
    if (i === steps.length) {
      document.documentElement.setAttribute("data-probe", seen.join(";") + ";");
      return;
    }
    try { steps[i](); } catch (e) { seen.push("error=" + e); }
    setTimeout(function () { next(i + 1); }, 200);
  })(0);
});
</script></body></html>
PROBE
  sed -i "s|src=\"PAGE\"|src=\"$(basename "$1")\"|" "$probe"
  printf '%s\n' "$probe"
}

check_viewer() {  # check_viewer NAME PAGE
  name=$1
  probe=$(viewer_probe "$2")
  dom=$("$chromium" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/profile" --window-size=800,900 --hide-scrollbars \
    --allow-file-access-from-files --virtual-time-budget=10000 \
    --dump-dom "file://$probe" 2>/dev/null) || true
  result=$(printf '%s' "$dom" | sed -n 's/.*data-probe="\([^"]*\)".*/\1/p' | head -n 1)
  # What each step must see: the page's pictures are Beach.jpg, Dunes.jpg and
  # the one in Summer 2024, in that order.
  for expected in "open=open 1 / 3, focus Close" \
                  "facts=Canon EOS 5D · f/2.8" \
                  "unlabeled=none" \
                  "right=open 2 / 3, focus Close" \
                  "tab=open 2 / 3, focus Previous" \
                  "backtab=open 2 / 3, focus Close" \
                  "escape=closed, focus thumbnail 2" \
                  "again=open 1 / 3, focus Close" \
                  "back=closed, focus thumbnail 1, same page"; do
    step=${expected%%=*}
    got=$(printf '%s' "$result" | sed -n "s/.*\(^\|;\)$step=\([^;]*\);.*/\2/p")
    if [ "$step=$got" = "$expected" ]; then
      echo "ok    $name viewer: $expected"
    else
      echo "FAIL  $name viewer: $step saw '$got', not '${expected#*=}'"
      failures=$((failures + 1))
    fi
  done
  case "$result" in *error=*) echo "FAIL  $name viewer: $result"; failures=$((failures + 1)) ;; esac
}

check "vinedex --style 5" "$work/tree/catalogues.htm" "Our catalogues"
check "mosaix -s 5" "$work/photos/index.htm" "Our holidays"
check_viewer "mosaix -s 5" "$work/photos/index.htm"
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
