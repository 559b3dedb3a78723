# shellcheck shell=bash
# Sourced by bench/keeper-gap.sh and bench/keeper-idle.sh (bash): a keeper
# in the foreground on a private Xvfb or a private headless sway, and owners
# that copy and exit.
#
#   keeper_session_begin KEEP     the work directory, the capture watcher
#   keeper_start_x11 | keeper_start_wayland | keeper_start_compositor NAME
#                                 a display or compositor of its own (NAME:
#                                 mutter or kwin, nested in a private Xvfb by
#                                 tests/support/nested-compositor.sh), and the
#                                 keeper on it, once it watches the clipboard;
#                                 sets keeper_pid (and, for a compositor,
#                                 compositor_outer, its Xvfb, and
#                                 compositor_wayland, its socket)
#   keeper_copy TEXT              an owner (xclip -i / wl-copy) copies TEXT and
#                                 stays; returns once the keeper captured it;
#                                 sets owner_pid
#   keeper_stop                   ends the keeper, owners and server
#   keeper_session_end            all of it; call it from an EXIT trap
#
# Each capture's end is seen, without polling, as the removal of the private
# directory the keeper made for it in its TMPDIR (bench/keeper/capture-watch.py).

keeper_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../tests/support/private-x-display.sh
source "$keeper_here/../../tests/support/private-x-display.sh"

keeper_work="" keeper="" keeper_pid="" owner_pid="" sway_pid="" captures="" capture_watch_pid="" backend=""
compositor_pid="" compositor_outer="" compositor_wayland=""

keeper_session_begin() {
  keeper=$1
  [[ -x $keeper ]] || { echo "no $keeper (build the default preset first)" >&2; exit 1; }
  keeper_work=$(mktemp -d)
  mkdir -m 700 "$keeper_work/tmp" "$keeper_work/runtime"
  exec {captures}< <(exec python3 "$keeper_here/capture-watch.py" "$keeper_work/tmp")
  capture_watch_pid=$!
  local line
  read -r -t 10 -u "$captures" line && [[ $line == ready ]] || { echo "the capture watcher did not start" >&2; exit 1; }
}

# Waits until the keeper's next capture has ended.
keeper_wait_capture() {
  local line
  read -r -t 30 -u "$captures" line || { echo "the keeper captured nothing within 30 s" >&2; exit 1; }
}

keeper_start_x11() {
  backend=x11
  start_private_display
  export DISPLAY=$private_display
  unset WAYLAND_DISPLAY
  TMPDIR=$keeper_work/tmp "$keeper" --foreground &
  keeper_pid=$!
  # It watches once it answers as the clipboard manager, which GTK can ask
  # (xclip cannot name that selection).
  /usr/bin/python3 "$keeper_here/../../tests/support/await-clipboard-manager.py" ||
    { kill "$keeper_pid" 2>/dev/null; exit 1; }
}

keeper_start_wayland() {
  backend=wayland
  local line
  exec {sway_output}< <(exec "$keeper_here/../../tests/support/headless-sway.sh")
  sway_pid=$!
  read -r -t 40 -u "$sway_output" line && [[ $line == WAYLAND_DISPLAY=* ]] ||
    { echo "headless sway did not start: $line" >&2; exit 1; }
  export WAYLAND_DISPLAY=${line#WAYLAND_DISPLAY=}
  unset DISPLAY
  # A selection first, which a new data-control device is told of at once: the
  # keeper captures it as soon as it watches.
  printf 'warm-up' | wl-copy --foreground 2>/dev/null &
  owner_pid=$!
  until wl-paste --list-types >/dev/null 2>&1; do sleep 0.05; done
  XDG_RUNTIME_DIR=$keeper_work/runtime TMPDIR=$keeper_work/tmp "$keeper" --foreground &
  keeper_pid=$!
  keeper_wait_capture
}

# mutter and weston have no data-control: the keeper runs on their Xwayland.
# KWin has it: the keeper runs on its socket, warmed up as on sway.
keeper_start_compositor() {
  backend=$1
  local line name value
  exec {compositor_output}< <(exec "$keeper_here/../../tests/support/nested-compositor.sh" "$backend")
  compositor_pid=$!
  local DISPLAY="" XAUTHORITY=""
  for name in OUTER_DISPLAY WAYLAND_DISPLAY DISPLAY XAUTHORITY; do
    read -r -t 120 -u "$compositor_output" line && [[ $line == "$name="* ]] ||
      { echo "$backend did not start: $line" >&2; exit 1; }
    value=${line#*=}
    # shellcheck disable=SC2034  # compositor_outer is for the scripts that source this one
    case $name in
      OUTER_DISPLAY) compositor_outer=$value ;;
      WAYLAND_DISPLAY) compositor_wayland=$value ;;
      DISPLAY) DISPLAY=$value ;;
      XAUTHORITY) XAUTHORITY=$value ;;
    esac
  done
  if [[ $backend == kwin ]]; then
    printf 'warm-up' | WAYLAND_DISPLAY=$compositor_wayland wl-copy --foreground 2>/dev/null &
    owner_pid=$!
    until WAYLAND_DISPLAY=$compositor_wayland timeout 5 wl-paste --list-types >/dev/null 2>&1; do sleep 0.05; done
    env -u DISPLAY WAYLAND_DISPLAY="$compositor_wayland" XDG_RUNTIME_DIR="$keeper_work/runtime" \
      TMPDIR="$keeper_work/tmp" "$keeper" --foreground &
    keeper_pid=$!
    keeper_wait_capture
    return
  fi
  local authority=()
  [[ -z $XAUTHORITY ]] || authority=(XAUTHORITY="$XAUTHORITY")
  env -u WAYLAND_DISPLAY DISPLAY="$DISPLAY" "${authority[@]}" TMPDIR="$keeper_work/tmp" "$keeper" --foreground &
  keeper_pid=$!
  env -u WAYLAND_DISPLAY DISPLAY="$DISPLAY" "${authority[@]}" GDK_BACKEND=x11 \
    /usr/bin/python3 "$keeper_here/../../tests/support/await-clipboard-manager.py" ||
    { kill "$keeper_pid" 2>/dev/null; exit 1; }
}

keeper_copy() {
  if [[ $backend == x11 ]]; then
    printf '%s' "$1" | xclip -i -quiet -selection clipboard >/dev/null 2>&1 &
  else
    printf '%s' "$1" | wl-copy --foreground 2>/dev/null &
  fi
  owner_pid=$!
  keeper_wait_capture
}

keeper_stop() {
  [[ -n $owner_pid ]] && kill "$owner_pid" 2>/dev/null
  [[ -n $keeper_pid ]] && kill "$keeper_pid" 2>/dev/null
  [[ -n $owner_pid ]] && { wait "$owner_pid" 2>/dev/null || true; }
  [[ -n $keeper_pid ]] && { wait "$keeper_pid" 2>/dev/null || true; }
  owner_pid="" keeper_pid=""
  if [[ -n $sway_pid ]]; then
    kill "$sway_pid" 2>/dev/null
    wait "$sway_pid" 2>/dev/null || true
    sway_pid=""
  fi
  if [[ -n $compositor_pid ]]; then
    kill "$compositor_pid" 2>/dev/null
    wait "$compositor_pid" 2>/dev/null || true
    compositor_pid=""
  fi
  # Only the server: stop_private_display would wait for every child.
  if [[ -n $private_xvfb_pid ]]; then
    kill "$private_xvfb_pid" 2>/dev/null
    wait "$private_xvfb_pid" 2>/dev/null || true
    private_xvfb_pid=""
  fi
}

keeper_session_end() {
  keeper_stop
  [[ -n $capture_watch_pid ]] && kill "$capture_watch_pid" 2>/dev/null
  [[ -n $keeper_work ]] && rm -rf "$keeper_work"
  return 0
}
