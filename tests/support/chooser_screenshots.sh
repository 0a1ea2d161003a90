#!/usr/bin/env bash
# Takes the README's pictures of the chooser, frame and all, on a private Xvfb display
# with openbox: docs/chooser_running.png during a run of the demo movie, and
# docs/chooser_result.png after it, a moment chosen on its activity chart.
# Usage: tests/support/chooser_screenshots.sh BUILD_DIR [OUT_DIR]
set -euo pipefail
build=$(realpath "${1:?usage: $0 BUILD_DIR [OUT_DIR]}")
out=$(realpath "${2:-$(dirname "$0")/../../docs}")
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

display=:$((200 + RANDOM % 300))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdotool getdisplaygeometry > /dev/null 2>&1 && break; sleep 0.1; done
openbox > /dev/null 2>&1 &
pids+=($!)
sleep 1

"$build/demo/make_demo_movie" "$work/demo.mp4"
# On one core, so that the run lasts long enough to be looked at.
env -u QT_SCALE_FACTOR QT_QPA_PLATFORMTHEME= taskset -c 0 "$build/app/vornel" --window "$work/demo.mp4" > /dev/null 2>&1 &
pids+=($!)

window=
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Vornel$' 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "$0: the chooser never showed" >&2; exit 1; }

# The window with its frame: "X Y W H" on the screen.
frame() {
    local info X Y WIDTH HEIGHT
    info=$(xwininfo -id "$window")
    X=$(sed -n 's/.*Absolute upper-left X: *//p' <<< "$info")
    Y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<< "$info")
    WIDTH=$(sed -n 's/.*Width: *//p' <<< "$info")
    HEIGHT=$(sed -n 's/.*Height: *//p' <<< "$info")
    local extents
    extents=$(xprop -id "$window" _NET_FRAME_EXTENTS)
    [[ $extents == *=* ]] || extents="= 0, 0, 0, 0"  # not framed (yet)
    read -r left right top bottom < <(sed 's/.*= //; s/,//g' <<< "$extents")
    echo "$((X - left)) $((Y - top)) $((WIDTH + left + right)) $((HEIGHT + top + bottom))"
}
grab() {
    read -r x y w h < <(frame)
    ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "${w}x${h}" -i "$display+$x,$y" -frames:v 1 "$1"
}

# Looked at again and again while the run goes: the last look before its end is kept.
while [ ! -e "$work/demo_vornel.jpg" ]; do
    grab "$work/look.png" 2>/dev/null || continue
    [ -e "$work/demo_vornel.jpg" ] || mv "$work/look.png" "$work/running.png"
done
[ -e "$work/running.png" ] || { echo "$0: the run ended before a look at it" >&2; exit 1; }
cp "$work/running.png" "$out/chooser_running.png"

for _ in $(seq 600); do [ -e "$work/demo_vornel.jpg" ] && break; sleep 0.1; done
sleep 2  # laid out for its result
# At the old pictures' size, as a person would make it.
xdotool windowsize "$window" 500 668
sleep 1
# A moment chosen: a click on the chart's level line, found by its colour, a third of
# the way along it.
read -r x y w h < <(frame)
at=$(ffmpeg -loglevel error -f x11grab -draw_mouse 0 -video_size "${w}x${h}" -i "$display+$x,$y" -frames:v 1 -f rawvideo \
    -pix_fmt rgb24 - | python3 -c '
import sys
w = int(sys.argv[1]); data = sys.stdin.buffer.read(); h = len(data) // (3 * w)
best = (0, 0, 0)
for y in range(h):
    row = data[3 * w * y: 3 * w * (y + 1)]
    xs = [x for x in range(w) if abs(row[3*x] - 217) < 40 and abs(row[3*x+1] - 130) < 40 and abs(row[3*x+2] - 43) < 40]
    if len(xs) > best[0]:
        best = (len(xs), y, xs[0] + (xs[-1] - xs[0]) // 3)
print(best[2], best[1])' "$w")
read -r cx cy <<< "$at"
xdotool mousemove $((x + cx)) $((y + cy)) click 1
sleep 2
xdotool mousemove 0 0
sleep 0.5
grab "$out/chooser_result.png"
xdotool windowclose "$window" 2>/dev/null || true
file "$out/chooser_running.png" "$out/chooser_result.png"
