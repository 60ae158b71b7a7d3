# Sourced by the scripts that photograph the show: a private 640x480 virtual
# X screen.
#
#   start_virtual_screen DIR   starts Xvfb on a display number it picks itself,
#                              keeps its files in DIR, waits until it answers;
#                              sets VIRTUAL_DISPLAY (":N") and VIRTUAL_SCREEN_PID
#   stop_virtual_screen        ends it (safe to call twice)

VIRTUAL_DISPLAY=
VIRTUAL_SCREEN_PID=

start_virtual_screen() {
  local dir=$1 _
  # Xvfb writes the number it chose to the descriptor given, so two sessions
  # on one machine never pick the same.
  Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  VIRTUAL_SCREEN_PID=$!
  for _ in $(seq 100); do
    [ -s "$dir/display" ] && break
    sleep 0.1
  done
  [ -s "$dir/display" ] || { echo "Xvfb did not start:" >&2; cat "$dir/xvfb.log" >&2; return 1; }
  VIRTUAL_DISPLAY=":$(head -n1 "$dir/display")"
  # Ready once it answers, not merely once it has a number.
  for _ in $(seq 100); do
    DISPLAY=$VIRTUAL_DISPLAY xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "Xvfb on $VIRTUAL_DISPLAY does not answer" >&2
  return 1
}

stop_virtual_screen() {
  if [ -n "$VIRTUAL_SCREEN_PID" ]; then
    kill "$VIRTUAL_SCREEN_PID" 2>/dev/null || true
    wait "$VIRTUAL_SCREEN_PID" 2>/dev/null || true
  fi
  VIRTUAL_SCREEN_PID=
}
