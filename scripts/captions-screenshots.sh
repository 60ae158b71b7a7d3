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

display=
for d in $(seq 91 140); do
  if [ ! -e "/tmp/.X$d-lock" ] && [ ! -e "/tmp/.X11-unix/X$d" ]; then display=$d; break; fi
done
[ -n "$display" ] || { echo "$0: no free X display number" >&2; exit 1; }

mkdir -p "$out"
rundir=$(mktemp -d "${TMPDIR:-/tmp}/glowmoth-caption-shots.XXXXXX")
xvfb_pid=
show_pid=
cleanup() {
  if [ -n "$show_pid" ]; then kill "$show_pid" 2>/dev/null || true; wait "$show_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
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
Xvfb ":$display" -screen 0 640x480x24 -nolisten tcp >"$rundir/xvfb.log" 2>&1 &
xvfb_pid=$!
# Ready once it answers, not merely once its socket exists.
ready=
for _ in $(seq 100); do
  if DISPLAY=":$display" xdotool getdisplaygeometry >/dev/null 2>&1; then ready=1; break; fi
  sleep 0.1
done
[ -n "$ready" ] || { echo "$0: Xvfb did not start" >&2; cat "$rundir/xvfb.log" >&2; exit 1; }

(cd "$rundir" && exec env DISPLAY=":$display" GLOWMOTH_SPEECH=silent "$show" w c) >"$rundir/show.log" 2>&1 &
show_pid=$!
sleep "$live_at"
kill -0 "$show_pid" 2>/dev/null || { echo "$0: the show ended early" >&2; cat "$rundir/show.log" >&2; exit 1; }
import -display ":$display" -window root "$rundir/live.png"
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
