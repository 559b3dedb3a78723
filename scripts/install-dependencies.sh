#!/usr/bin/env bash
# Installs, from Debian's packages, everything the build, the tests, the
# benchmarks and the main job need. Run as root; does nothing when all is there.
set -euo pipefail

# Recommended packages are not installed, so what Xvfb needs to start (its
# default font) is listed by name.
packages=(
  build-essential cmake clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  python3
  libxcb1-dev libxcb-xfixes0-dev libxau-dev
  # The clipboard history: its SQLite database (and the shell to look into
  # one in the tests), and SHA-256 for its content keys.
  libsqlite3-dev sqlite3 nettle-dev
  # Pickers the history command's tests choose entries with, as people do
  # (dmenu is in suckless-tools; xdotool, below, types into it).
  fzf suckless-tools
  xvfb xfonts-base xclip xauth libplist-utils time
  # Moves an Xvfb's clock to the wrap of X server time in the tests.
  libfaketime
  # Wayland: the client library and scanner, a headless compositor and its
  # clients; cage, a compositor without data-control whose Xwayland refuses
  # X11 readers.
  libwayland-dev libwayland-bin sway wl-clipboard cage
  # Real toolkits as clipboard owners and readers in the tests.
  python3-tk python3-gi gir1.2-gtk-3.0 gir1.2-gtk-4.0 python3-pyqt5
  # Real desktop compositors with their Xwayland, nested in Xvfb for the
  # tests (GNOME's mutter 43, KWin 5.27, weston 10), each with its own session
  # bus; Qt's Wayland platform for the native application and reader; xdotool
  # for the real key press they need before they let a client copy; the X
  # library for Python that looks at their Xwayland (XFIXES, X-Resource).
  mutter kwin-wayland weston xwayland dbus qtwayland5 xdotool python3-xlib
  # Shipping: pkg-config for consumers, the man page linter and reader, the
  # shells whose completions we install, and what builds and checks the Debian
  # packages.
  pkgconf mandoc man-db bash-completion zsh fish lintian debhelper
  # systemd-analyze, which checks the keeper's user unit.
  systemd
  # Medians of the history command's runs in bench/history-scale.
  hyperfine
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} > 0)); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages: ${missing[*]} (run this script as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
