#!/usr/bin/env bash
# The README's `make run` as a user sees it, on a private X server: the
# window titled "Glowmoth 1.0" is found by its name, must be 640×480, is
# photographed after a few seconds of the show, and Escape ends the show
# with status 0. The voice is the live one, on SDL's dummy sound device
# unless SDL_AUDIODRIVER says otherwise. Fails on any of it.
#
#   scripts/window-check.sh [OUT.png]      # default build/window-check.png
#
# For a fresh machine: scripts/fresh-root.sh run ROOT scripts/window-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/window-check.png}")
mkdir -p "$(dirname "$out")"

# Built first, so the wait for the window is not a wait for the compiler.
make build > build/window-check-build.log 2>&1 || {
  tail -n 30 build/window-check-build.log >&2
  echo "$0: make build failed" >&2
  exit 1
}

export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} OUT=$out
exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash -c '
  set -u
  log=$(mktemp)
  make run > "$log" 2>&1 &
  show=$!
  fail() { echo "window-check: $*" >&2; tail -n 5 "$log" >&2; kill "$show" 2>/dev/null; exit 1; }
  window=$(timeout 60 xdotool search --sync --name "^Glowmoth 1\.0\$" | head -n 1) || true
  [ -n "$window" ] || fail "no window titled \"Glowmoth 1.0\""
  geometry=$(xdotool getwindowgeometry "$window")
  echo "window-check: \"$(xdotool getwindowname "$window")\", ${geometry##*Geometry: }"
  case $geometry in *"Geometry: 640x480"*) ;; *) fail "not 640x480: $geometry" ;; esac
  sleep 8
  kill -0 "$show" 2>/dev/null || fail "the show ended by itself"
  import -window root "$OUT"
  xdotool windowfocus --sync "$window" key Escape
  status=0
  wait "$show" || status=$?
  [ "$status" = 0 ] || fail "make run exited $status after Escape"
  echo "window-check: Escape ended it with status 0; screen in $OUT"
  rm -f "$log"
'
