#!/usr/bin/env bash
# Runs a headless sway (Debian 12's 1.7, which offers wlr-data-control) for
# tests, benchmarks and the main job, and stays in the foreground until it is
# told to stop (SIGTERM, SIGINT or end of input is not needed: kill it).
#
#   tests/support/headless-sway.sh
#
# sway refuses to run as root, so it runs as nobody, with a fresh 0700
# XDG_RUNTIME_DIR of nobody's and a minimal configuration (no bar, no
# XWayland, no input devices, software rendering). Clients running as root can
# use its socket. Once the compositor serves clients it prints one line,
#
#   WAYLAND_DISPLAY=/absolute/path/of/its/socket
#
# and it prints nothing else on standard output. If sway does not get there,
# it says why in one line on standard error and on standard output (starting
# "headless-sway: ", for callers that read only that) and exits 1. Stopping
# it stops sway and removes the runtime directory.
set -euo pipefail

fail() {
  echo "headless-sway: $*" >&2
  echo "headless-sway: $*"
  exit 1
}

runtime=$(mktemp -d /tmp/vesk-sway.XXXXXXXX)
sway_pid=""
cleanup() {
  if [[ -n $sway_pid ]]; then
    kill "$sway_pid" 2>/dev/null || true
    wait "$sway_pid" 2>/dev/null || true
  fi
  rm -rf "$runtime"
}
trap cleanup EXIT
trap 'exit 0' TERM INT HUP

# sway runs the config's exec commands once it serves clients: that is the
# signal, written into a FIFO that only nobody and root can reach.
mkfifo -m 600 "$runtime/ready"
cat >"$runtime/config" <<CONFIG
xwayland disable
exec echo ready >$runtime/ready
CONFIG
chown -R nobody:nogroup "$runtime"
chmod 700 "$runtime"

exec {ready}<>"$runtime/ready"
# sway goes when this script goes, however it ends.
setpriv --reuid=nobody --regid=nogroup --clear-groups --pdeathsig TERM \
  env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$runtime" HOME="$runtime" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway --config "$runtime/config" </dev/null >"$runtime/log" 2>&1 &
sway_pid=$!

# Wait for the signal, in short slices so that a sway that dies is noticed.
# A slice can end in the middle of the line; read keeps what it got, so the
# pieces are joined.
signal=""
for ((slice = 0; slice < 300; slice++)); do
  piece=""
  if read -r -t 0.1 -u "$ready" piece; then
    signal+=$piece
    break
  fi
  signal+=$piece
  if ! kill -0 "$sway_pid" 2>/dev/null; then
    sway_pid=""
    fail "sway did not start: $(tail -n 5 "$runtime/log" | tr '\n' ' ')"
  fi
done
[[ $signal == ready ]] ||
  fail "sway did not become ready within 30 seconds (signal '$signal'): $(tail -n 5 "$runtime/log" | tr '\n' ' ')"

socket=""
for candidate in "$runtime"/wayland-*; do
  [[ -S $candidate ]] && socket=$candidate && break
done
[[ -n $socket ]] || fail "sway made no Wayland socket"
echo "WAYLAND_DISPLAY=$socket"

# Run while sway does, and end when whoever started us is gone without
# stopping us. A signal interrupts the wait and runs the traps.
parent=$PPID
while kill -0 "$sway_pid" 2>/dev/null && kill -0 "$parent" 2>/dev/null; do
  sleep 1 </dev/null >/dev/null 2>&1 &
  wait $! || true
done
