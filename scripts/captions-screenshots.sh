#!/usr/bin/env bash
# The two pictures of captions in the README: the live show with captions
# (glowmoth w c) photographed on a virtual X screen, and a frame of the video
# glowmoth-render --burn-captions makes.
#
#   scripts/captions-screenshots.sh [OUT_DIR]
#
# OUT_DIR defaults to docs/; it receives captions-live.png (24 s in, on
# picture 2, during "the first demo open to every audience") and
# captions-video.png (45.2 s in, on picture 5). Each is checked: the upper
# part of the screen is the picture alone, the lower part carries the
# caption. BUILD_DIR picks the build folder (default build/release). The
# voice is silent, so no sound device is needed; the captions keep the
# timing the voice would have.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/docs}
live_at=24
video_at=45.2
build=${BUILD_DIR:-$root/build/release}
case $build in /*) ;; *) build=$root/$build ;; esac
case $out in /*) ;; *) out=$PWD/$out ;; esac

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DGLOWMOTH_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target glowmoth glowmoth-render
show=$build/bin/glowmoth
render=$build/bin/glowmoth-render

mkdir -p "$out"
rundir=$(mktemp -d "${TMPDIR:-/tmp}/glowmoth-caption-shots.XXXXXX")
. "$root/scripts/virtual-screen.sh"
show_pid=
cleanup() {
  if [ -n "$show_pid" ]; then kill "$show_pid" 2>/dev/null || true; wait "$show_pid" 2>/dev/null || true; fi
  stop_virtual_screen
  rm -rf "$rundir"
}
trap cleanup EXIT

# The caption lives below row 360 of the 640x480 screen: above it a shot must
# be the picture (a video frame, within its encoding's loss), below it must
# differ clearly. Root-mean-square differences, 0 to 1.
rmse() {
  compare -metric RMSE -extract "$3" "$1" "$2" null: 2>&1 | sed 's/.*(\(.*\))/\1/' || true
}
check() {
  local shot=$1 bare=$2 what=$3 above below
  above=$(rmse "$shot" "$bare" 640x360+0+0)
  below=$(rmse "$shot" "$bare" 640x120+0+360)
  echo "$what: $shot: differs from the picture by $above above the caption band, $below in it"
  awk -v a="$above" -v b="$below" 'BEGIN { exit !(a < 0.03 && b > 0.1) }'
}

# --- the live show -------------------------------------------------------------
start_virtual_screen "$rundir"

(cd "$rundir" && exec env DISPLAY="$VIRTUAL_DISPLAY" GLOWMOTH_SPEECH=silent "$show" w c) >"$rundir/show.log" 2>&1 &
show_pid=$!
sleep "$live_at"
kill -0 "$show_pid" 2>/dev/null || { echo "$0: the show ended early" >&2; cat "$rundir/show.log" >&2; exit 1; }
import -display "$VIRTUAL_DISPLAY" -window root "$rundir/live.png"
kill "$show_pid"; wait "$show_pid" 2>/dev/null || true
show_pid=
convert "$rundir/live.png" -strip "$out/captions-live.png"
status=0
check "$out/captions-live.png" "$build/content/data/2t2.png" "live show" || status=1

# --- the rendered video --------------------------------------------------------
"$render" --burn-captions --seconds 47 -o "$rundir/video" >/dev/null
if [ -f "$rundir/video/show.mp4" ]; then
  ffmpeg -v error -y -ss "$video_at" -i "$rundir/video/show.mp4" -frames:v 1 "$rundir/frame.png"
else
  ffmpeg -v error -y -ss "$video_at" -i "$rundir/video/show.y4m" -frames:v 1 "$rundir/frame.png"
fi
convert "$rundir/frame.png" -strip "$out/captions-video.png"
check "$out/captions-video.png" "$build/content/data/2t5.png" "rendered video" || status=1
exit "$status"
