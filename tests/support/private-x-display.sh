# Sourced by the scripts that need an X display of their own (bash):
#
#   start_private_display          starts Xvfb on a free display and sets
#                                  private_display to ":N"
#   serve_clipboard [FILE]         has xclip serve FILE (or standard input) as
#                                  that display's CLIPBOARD, once it owns it
#   stop_private_display           ends both; call it from an EXIT trap
#
# Needs Xvfb and xclip (scripts/install-dependencies.sh installs them).

private_display=""
private_xvfb_pid=""
private_xclip_pid=""

start_private_display() {
  local ready number
  # Xvfb picks a free display and writes its number once it accepts clients.
  exec {ready}< <(exec Xvfb -displayfd 1 -nolisten tcp -noreset -screen 0 64x64x24 2>/dev/null)
  private_xvfb_pid=$!
  read -r -t 30 -u "$ready" number || { echo "Xvfb did not start" >&2; return 1; }
  private_display=":$number"
}

serve_clipboard() {
  # A background command reads /dev/null unless told otherwise.
  DISPLAY=$private_display xclip -i -quiet -selection clipboard "$@" <&0 >/dev/null 2>&1 &
  private_xclip_pid=$!
  # xclip says nothing once it owns the selection; asking it is the signal.
  for _ in $(seq 300); do
    DISPLAY=$private_display xclip -o -selection clipboard -t TARGETS >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "xclip did not take the clipboard" >&2
  return 1
}

stop_private_display() {
  [[ -n $private_xclip_pid ]] && kill "$private_xclip_pid" 2>/dev/null
  [[ -n $private_xvfb_pid ]] && kill "$private_xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  return 0
}
