#!/usr/bin/env bash
# Runs a command against a private PulseAudio server that plays into a null
# sink, then stops that server (and only that one).
#
#   scripts/with-pulse.sh COMMAND [ARGS...]
#
# The command finds the server through PULSE_SERVER (PulseAudio clients,
# SDL's pulse driver and ALSA's pulse plugin all read it); the sink is
# GLOWMOTH_PULSE_SINK, and its monitor, ${GLOWMOTH_PULSE_SINK}.monitor, hears
# everything played. Nothing of the user's own sound set-up is touched: the
# server keeps its socket, state and configuration in a folder of its own,
# loads no default script, never spawns or exits by itself, and also runs as
# root (CI and chroots) as an ordinary per-user server.
#
# Exit status: the command's; 125 when the server does not start.
set -euo pipefail

if [ $# -eq 0 ] || [ "$1" = "--help" ] || [ "$1" = "-h" ]; then
  sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'
  [ $# -eq 0 ] && exit 2 || exit 0
fi

if ! command -v pulseaudio >/dev/null; then
  echo "with-pulse: pulseaudio is not installed (Debian: pulseaudio)" >&2
  exit 125
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/glowmoth-pulse.XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$dir/home" "$dir/run" "$dir/config" "$dir/state"
chmod 700 "$dir/run"
socket="$dir/run/native"
sink=glowmoth_null
# Clients never spawn a server of their own nor write a cookie into the
# user's home.
printf 'autospawn = no\ncookie-file = %s\n' "$dir/cookie" > "$dir/client.conf"

# The server's own environment: every path it would derive from the user's
# home or runtime folder points into $dir.
(
  export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/config" \
         XDG_STATE_HOME="$dir/state" PULSE_RUNTIME_PATH="$dir/run/pulse" \
         PULSE_STATE_PATH="$dir/state/pulse" PULSE_CLIENTCONFIG="$dir/client.conf"
  unset PULSE_SERVER PULSE_SINK DBUS_SESSION_BUS_ADDRESS
  exec pulseaudio -n --daemonize=no --system=false --exit-idle-time=-1 --disallow-exit \
       --use-pid-file=false --log-target=file:"$dir/server.log" \
       -L "module-native-protocol-unix auth-anonymous=1 socket=$socket" \
       -L "module-null-sink sink_name=$sink rate=48000 channels=2 sink_properties=device.description=Glowmoth" \
       </dev/null >/dev/null 2>&1
) &
server_pid=$!

for _ in $(seq 100); do
  [ -S "$socket" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then break; fi
  sleep 0.05
done
if [ ! -S "$socket" ]; then
  echo "with-pulse: the private PulseAudio server did not start; its log:" >&2
  cat "$dir/server.log" >&2 2>/dev/null || true
  exit 125
fi

export PULSE_SERVER="unix:$socket" PULSE_SINK="$sink" PULSE_CLIENTCONFIG="$dir/client.conf"
export GLOWMOTH_PULSE_SINK="$sink"
status=0
"$@" || status=$?
exit "$status"
