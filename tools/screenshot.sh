#!/usr/bin/env bash
# Makes the README's screenshots, or the desktop icon, from the real zarn under an Xvfb of its own:
#   docs/first-frame.png  the first picture after start-up (640 x 480)
#   docs/editing.png      outlines on (G), a corner raised by left clicks, the pick read-out
#   packaging/icons/zarn-<N>.png (with --icon)  a square of the first map with outlines on, in the
#                         green ramp (C), scaled to N x N for each of ICON_SIZES
#   src/platform/icon_xpm.h (with --icon)  the WINDOW_ICON_SIZE one of those as XPM data, the icon that
#                         zarn gives its window
# Usage: tools/screenshot.sh [--icon] [path/to/zarn]   (default: build/zarn; `make shots` and
# `make icon` build it first)
# Needs Xvfb, xdotool and ImageMagick (tools/setup.sh shots).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=shots
if [ "${1:-}" = --icon ]; then
  mode=icon
  shift
fi
zarn=${1:-build/zarn}
[ -x "$zarn" ] || { echo "no zarn executable at $zarn (run: make $mode)" >&2; exit 1; }
mkdir -p docs packaging/icons

ICON_SIZES=(64 128)
# The size of the window's icon, one of ICON_SIZES: the picture is the installed icon's, pixel for
# pixel.
WINDOW_ICON_SIZE=64
WINDOW_ICON=src/platform/icon_xpm.h
# The icon's square in the 640 x 480 window: hills of the first map (the same map in every run),
# clear of the text lines and of the cursor in the middle.
ICON_CROP=224x224+400+48

work=$(mktemp -d)
xvfb_pid=""
zarn_pid=""
cleanup() {
  [ -n "$zarn_pid" ] && kill "$zarn_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number once it accepts connections.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  grep -q . "$work/display" 2>/dev/null && break
  sleep 0.1
done
grep -q . "$work/display" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# One byte passes the console key wait.
printf k | "$zarn" >"$work/stdout" 2>"$work/stderr" &
zarn_pid=$!
win=$(timeout 10 xdotool search --sync --onlyvisible --name '^zarn$' | head -n1)
[ -n "$win" ] || { echo "no zarn window appeared" >&2; exit 1; }

# Writes the window's picture to a PNG without time stamps, so that unchanged pictures give
# unchanged files.
shot() { import -window "$win" -strip -define png:exclude-chunks=date,time "$1"; }
# Whether a picture shows the landscape: a black window has a mean brightness of 0.
drawn() { [ "$(convert "$1" -format "%[fx:mean > 0.1 ? 1 : 0]" info:)" = 1 ]; }
differing() { compare -metric AE "$1" "$2" null: 2>&1 || true; }
key() { xdotool keydown "$1" sleep 0.08 keyup "$1"; }

# Writes a PNG's pixels as a C++ header holding them as XPM data, two characters a pixel (the
# colour's number in hex, in the order the colours first appear), each colour as #RRGGBB.
write_xpm_header() {
  local png=$1
  {
    echo "// The window's icon: $png as XPM data, written with the installed icons"
    echo "// by tools/screenshot.sh --icon (\`make icon\`); not to be edited by hand."
    echo "#pragma once"
    echo
    echo "// clang-format off"
    echo "constexpr const char* ICON_XPM[] = {"
    convert "$png" -alpha off -depth 8 txt:- | awk -F'[ ,:]+' '
      NR == 1 { split($0, size, "[ :,]+"); w = size[5]; h = size[6]; next }
      {
        colour = $0; sub(/^.*#/, "#", colour); sub(/ .*$/, "", colour)
        if (!(colour in code)) { code[colour] = sprintf("%02x", n); order[n++] = colour }
        row[$2] = row[$2] code[colour]
      }
      END {
        if (n > 256) { print "more than 256 colours" > "/dev/stderr"; exit 1 }
        printf "    \"%d %d %d 2\",\n", w, h, n
        for (i = 0; i < n; i++) printf "    \"%s c %s\",\n", code[order[i]], order[i]
        for (y = 0; y < h; y++) printf "    \"%s\",\n", row[y]
      }'
    echo "};"
    echo "// clang-format on"
  }
}

# The first frame: wait until the landscape is drawn.
for _ in $(seq 50); do
  shot "$work/first.png"
  drawn "$work/first.png" && break
  sleep 0.1
done
drawn "$work/first.png" || { echo "zarn drew no landscape" >&2; exit 1; }
if [ "$mode" = shots ]; then cp "$work/first.png" docs/first-frame.png; fi

# Bring the pointer in (the keyboard follows it; the library warps the pointer to its own cursor
# on the first entry, so move again after that).
xdotool mousemove --window "$win" 300 300
sleep 0.5
# 16 px above the middle of tile (22, 18) of the first map, a level tile at height 0: clicks there
# keep picking its top corner as it rises.
xdotool mousemove --window "$win" 304 298
sleep 0.2

# One press of G turns the outlines on.
key g
sleep 0.2
shot "$work/grid.png"
# The outlines change thousands of pixels; the rate text and cursor only a few hundred.
if [ "$(differing "$work/first.png" "$work/grid.png" | cut -d' ' -f1 | cut -d. -f1)" -le 5000 ]; then
  echo "G did not show the outlines" >&2
  exit 1
fi

if [ "$mode" = icon ]; then
  # Each press of C loads the next ramp: the fifth after the grey one is green (red and blue dim,
  # green full).
  green() {
    [ "$(convert "$1" -format "%[fx:mean.g > 2 * max(mean.r, mean.b) ? 1 : 0]" info:)" = 1 ]
  }
  for _ in 1 2 3 4 5; do
    key c
    sleep 0.1
  done
  sleep 0.2
  shot "$work/icon.png"
  green "$work/icon.png" || { echo "the green ramp did not show" >&2; exit 1; }
  icons=()
  for size in "${ICON_SIZES[@]}"; do
    icons+=("packaging/icons/zarn-$size.png")
    convert "$work/icon.png" -crop "$ICON_CROP" +repage -resize "${size}x${size}" -strip \
      -define png:exclude-chunks=date,time "${icons[-1]}"
  done
  write_xpm_header "packaging/icons/zarn-$WINDOW_ICON_SIZE.png" >"$work/icon_xpm.h"
  mv "$work/icon_xpm.h" "$WINDOW_ICON"
  icons+=("$WINDOW_ICON")
fi

# Raise that corner five steps with left clicks; the read-out shows its new height.
if [ "$mode" = shots ]; then
  for _ in 1 2 3 4 5; do
    xdotool mousedown 1 sleep 0.08 mouseup 1
    sleep 0.15
  done
  sleep 0.2
  shot docs/editing.png
fi

key Escape
status=0
wait "$zarn_pid" || status=$?
zarn_pid=""
[ "$status" -eq 0 ] || { echo "zarn ended with status $status" >&2; cat "$work/stderr" >&2; exit 1; }
if [ "$mode" = shots ]; then
  echo "wrote docs/first-frame.png and docs/editing.png"
else
  echo "wrote ${icons[*]}"
fi
