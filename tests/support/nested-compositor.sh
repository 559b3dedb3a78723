#!/usr/bin/env bash
# Runs a real desktop compositor with its Xwayland for tests and benchmarks,
# nested in a private Xvfb, and stays in the foreground until it is told to
# stop (kill it):
#
#   tests/support/nested-compositor.sh mutter|kwin|weston
#
# mutter 43 (`--wayland --nested`), KWin 5.27 (`kwin_wayland --xwayland` on
# its X11 platform) and weston 10 (`--backend=x11-backend.so --xwayland`)
# have no headless mode with a keyboard, and these compositors take a
# selection only with the serial of a real input event: nested, each shows
# one window on the Xvfb, and a key sent there with `xdotool key` reaches the
# Wayland client that has the compositor's keyboard focus.
#
# The Xvfb (root) picks a free display (-displayfd). The compositor runs as
# nobody (it would refuse root, or run as root what a desktop never does),
# with a fresh 0700 XDG_RUNTIME_DIR and HOME of nobody's, its own session bus
# (mutter and KWin want one) and no configuration; it picks its Xwayland
# display as X servers do, by the first free lock file in /tmp, so parallel
# runs never share one. KWin's executable carries a file capability that a
# container may not grant (exec fails with EPERM): a copy without it, in the
# runtime directory, is run instead. weston's and KWin's Xwayland take no
# authority file, and only their own user may connect at first: as nobody,
# the script lets root in (localuser:root); mutter's takes its own
# XAUTHORITY. Once the compositor and its Xwayland serve clients it prints
#
#   OUTER_DISPLAY=:N          the Xvfb it is nested in (for xdotool)
#   WAYLAND_DISPLAY=/absolute/path/of/its/socket
#   DISPLAY=:M                its Xwayland
#   XAUTHORITY=/path          (empty when its Xwayland needs none)
#
# one line each, in that order, and nothing else on standard output. If it
# does not get there, it says why in one line on standard error and on
# standard output (starting "nested-compositor: ") and exits 1. Stopping it
# stops the compositor and the Xvfb and removes the runtime directory.
set -euo pipefail

fail() {
  echo "nested-compositor: $*" >&2
  echo "nested-compositor: $*"
  exit 1
}

compositor=${1:-}
case $compositor in
  mutter | kwin | weston) ;;
  *) fail "usage: nested-compositor.sh mutter|kwin|weston" ;;
esac

runtime=$(mktemp -d /tmp/vesk-nested.XXXXXXXX)
xvfb_pid=""
compositor_pid=""
cleanup() {
  [[ -z $compositor_pid ]] || kill "$compositor_pid" 2>/dev/null || true
  [[ -z $compositor_pid ]] || wait "$compositor_pid" 2>/dev/null || true
  [[ -z $xvfb_pid ]] || kill "$xvfb_pid" 2>/dev/null || true
  [[ -z $xvfb_pid ]] || wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT
trap 'exit 0' TERM INT HUP

log_tail() { tail -n 5 "$runtime/log" 2>/dev/null | tr '\n' ' '; }

# The outer X server, which the compositor's window lives on.
exec {numbers}< <(exec Xvfb -displayfd 1 -nolisten tcp -noreset -screen 0 1280x1024x24 2>/dev/null)
xvfb_pid=$!
outer=""
read -r -t 30 -u "$numbers" outer || fail "Xvfb did not start within 30 seconds"
outer=":$outer"

# mutter and KWin run a command of ours once they serve clients, with the
# variables their clients get: that is the signal, written into a FIFO that
# only nobody and root can reach. mutter ends when that command ends, so
# there it then sleeps until mutter goes (KWin starts it detached and lets it
# end). weston 10 runs none; its log says when its
# Xwayland listens, and the first connection starts Xwayland.
mkfifo -m 600 "$runtime/ready"
cat >"$runtime/ready.sh" <<READY
#!/bin/sh
echo "\$WAYLAND_DISPLAY \$DISPLAY \${XAUTHORITY:-}" >$runtime/ready
[ "\${1:-}" != stay ] || exec setpriv --pdeathsig TERM sleep infinity
READY
chmod 755 "$runtime/ready.sh"
mkdir "$runtime/home"
chown -R nobody:nogroup "$runtime"
chmod 700 "$runtime"

# Each link of the chain goes when the one before it goes, however this
# script ends: the session bus runner with the script, the compositor and the
# bus with the runner (which ends the bus only when its command ends).
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
nobody_environment=(env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$runtime" HOME="$runtime/home" DISPLAY="$outer")
dies_with_parent=(setpriv --pdeathsig TERM)
cat >"$runtime/dbus-daemon" <<DAEMON
#!/bin/sh
exec ${dies_with_parent[*]} /usr/bin/dbus-daemon "\$@"
DAEMON
chmod 755 "$runtime/dbus-daemon"
bus=(dbus-run-session --dbus-daemon="$runtime/dbus-daemon" --)
case $compositor in
  mutter)
    command=("${bus[@]}" "${dies_with_parent[@]}"
      mutter --wayland --nested --wayland-display=wayland-vesk -- "$runtime/ready.sh" stay)
    ;;
  kwin)
    cp /usr/bin/kwin_wayland "$runtime/kwin_wayland"
    chown nobody:nogroup "$runtime/kwin_wayland"
    command=("${bus[@]}" "${dies_with_parent[@]}"
      "$runtime/kwin_wayland" --x11-display "$outer" --xwayland --socket wayland-vesk "$runtime/ready.sh")
    ;;
  weston)
    command=(weston --backend=x11-backend.so --xwayland --no-config --socket=wayland-vesk)
    ;;
esac

exec {ready}<>"$runtime/ready"
"${as_nobody[@]}" --pdeathsig TERM "${nobody_environment[@]}" "${command[@]}" </dev/null >"$runtime/log" 2>&1 &
compositor_pid=$!

# Waits in short slices, so that a compositor that dies is noticed.
signal=""
for ((slice = 0; slice < 400; slice++)); do
  if [[ $compositor == weston ]]; then
    if signal=$(grep -o 'xserver listening on display :[0-9]*' "$runtime/log" 2>/dev/null); then
      signal="$runtime/wayland-vesk :${signal##*:}"
      [[ -S $runtime/wayland-vesk ]] && break
    fi
    signal=""
    sleep 0.1
  else
    piece=""
    if read -r -t 0.1 -u "$ready" piece; then
      signal+=$piece
      break
    fi
    signal+=$piece
  fi
  if ! kill -0 "$compositor_pid" 2>/dev/null; then
    compositor_pid=""
    fail "$compositor did not start: $(log_tail)"
  fi
done
[[ -n $signal ]] || fail "$compositor did not become ready within 40 seconds: $(log_tail)"
read -r wayland xwayland authority <<<"$signal"
[[ $wayland == /* ]] || wayland="$runtime/$wayland"
[[ -S $wayland ]] || fail "$compositor made no Wayland socket at $wayland"
[[ $xwayland == :* ]] || fail "$compositor started no Xwayland: $(log_tail)"

# Connecting starts a lazily started Xwayland and waits until it answers;
# without an authority file, nobody lets root in. (x11_connect.py connects
# as libxcb does, through the abstract socket first.)
"${as_nobody[@]}" env -i DISPLAY="$xwayland" XAUTHORITY="$authority" PYTHONPATH="$(dirname "$0")" \
  timeout 30 /usr/bin/python3 -c '
import sys
from Xlib import X
import x11_connect
connection = x11_connect.display()
if sys.argv[1] == "":
    connection.change_hosts(X.HostInsert, X.FamilyServerInterpreted, b"localuser\0root")
connection.sync()
' "$authority" >/dev/null 2>"$runtime/xwayland-check" ||
  fail "$compositor's Xwayland $xwayland did not answer: $(tail -n 1 "$runtime/xwayland-check") (log: $(log_tail))"

echo "OUTER_DISPLAY=$outer"
echo "WAYLAND_DISPLAY=$wayland"
echo "DISPLAY=$xwayland"
echo "XAUTHORITY=$authority"

# Run while the compositor does, and end when whoever started us is gone
# without stopping us. A signal interrupts the wait and runs the traps.
parent=$PPID
while kill -0 "$compositor_pid" 2>/dev/null && kill -0 "$parent" 2>/dev/null; do
  sleep 1 </dev/null >/dev/null 2>&1 &
  wait $! || true
done
