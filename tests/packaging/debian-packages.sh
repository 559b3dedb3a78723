#!/usr/bin/env bash
# Builds the Debian packages from a copy of the source tree as Debian would,
# holds them to lintian (no error, no warning), unpacks them into a scratch
# root and uses them from there: the commands against a private X display,
# the keeper with an application that exits, the man pages, completions and
# the keeper's user unit, and the example consumer built against the unpacked
# -dev package through CMake and through pkg-config.
#   debian-packages.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
scratch=$(mktemp -d)
# shellcheck source=../support/private-x-display.sh
source "$source_dir/tests/support/private-x-display.sh"
keep_pid=""
trap '[[ -z $keep_pid ]] || kill "$keep_pid" 2>/dev/null; stop_private_display; rm -rf "$scratch"' EXIT

step() { echo "== $*"; }
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

step "copy the source tree (tracked and new files, no build directories)"
mkdir "$scratch/src"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$scratch/src")

step "dpkg-buildpackage"
(cd "$scratch/src" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -us -uc -b \
  >"$scratch/build.log" 2>&1) || {
  tail -n 40 "$scratch/build.log"
  fail "dpkg-buildpackage"
}
packages=(vesk-clipboard-snapshot libvesk-clipboard-snapshot0 libvesk-clipboard-snapshot-dev)
debs=()
for package in "${packages[@]}"; do
  deb=$(echo "$scratch/${package}"_*.deb)
  [[ -f $deb ]] || fail "no package $package"
  debs+=("$deb")
done

step "lintian"
# Info and pedantic tags are advice; errors and warnings are not.
report=$(lintian --fail-on none "${debs[@]}" 2>&1 | grep -E '^[EW]: ' || true)
[[ -z $report ]] || fail "lintian:"$'\n'"$report"

step "unpack into a scratch root"
root=$scratch/root
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=$root/usr/lib/$multiarch
# No RUNPATH points anywhere: the commands find the library where the system keeps it.
export LD_LIBRARY_PATH=$libdir
[[ -x $root/usr/libexec/vesk-clipboard-snapshot/VeskClipboardSnapshotHelper ]] || fail "helper not in libexec"
[[ ! -e $root/usr/bin/VeskClipboardSnapshotHelper ]] || fail "helper on PATH"
for program in "$root"/usr/bin/* "$root"/usr/libexec/vesk-clipboard-snapshot/*; do
  if readelf -d "$program" | grep -qE 'R(UN)?PATH'; then fail "$program has a RUNPATH"; fi
done

step "man pages from the package"
for page in clipboard-snapshot-save clipboard-snapshot-restore clipboard-snapshot-dump clipboard-snapshot-keep \
  clipboard-snapshot-history; do
  MANPAGER=cat man -M "$root/usr/share/man" "$page" 2>/dev/null | grep -q "^SYNOPSIS" || fail "man $page"
done
MANPAGER=cat man -M "$root/usr/share/man" 5 vesk-clipboard-snapshot | grep -q "^SYNOPSIS\|^DESCRIPTION" ||
  fail "man 5 vesk-clipboard-snapshot"
MANPAGER=cat man -M "$root/usr/share/man" 3 libvesk-clipboard-snapshot | grep -q "^SYNOPSIS\|^DESCRIPTION" ||
  fail "man 3 libvesk-clipboard-snapshot"

step "completions and the keeper's user unit"
share=$root/usr/share
for command in clipboard-snapshot-save clipboard-snapshot-restore clipboard-snapshot-dump clipboard-snapshot-keep; do
  [[ -f $share/bash-completion/completions/$command ]] || fail "no bash completion for $command"
  [[ -f $share/fish/vendor_completions.d/$command.fish ]] || fail "no fish completion for $command"
  grep -q "^#compdef .*\<$command\>" "$share/zsh/vendor-completions/_clipboard-snapshot" ||
    fail "no zsh completion for $command"
done
[[ -f $share/bash-completion/completions/clipboard-snapshot-history ]] || fail "no bash completion for the history"
[[ -f $share/fish/vendor_completions.d/clipboard-snapshot-history.fish ]] || fail "no fish completion for the history"
grep -q "^#compdef clipboard-snapshot-history" "$share/zsh/vendor-completions/_clipboard-snapshot-history" ||
  fail "no zsh completion for the history"
unit=$root/usr/lib/systemd/user/clipboard-snapshot-keep.service
[[ -f $unit ]] || fail "no user unit in usr/lib/systemd/user"
grep -qx 'ExecStart=/usr/bin/clipboard-snapshot-keep --foreground' "$unit" || fail "the unit does not run /usr/bin's keeper"
"$source_dir/tests/packaging/systemd-user-unit.sh" "$unit" "$root/usr/bin/clipboard-snapshot-keep" \
  "$root/usr/share/man/man1" || fail "the packaged unit"
# Installing enables it for nobody: the postinst, run as dpkg runs it on a
# first installation, with a deb-systemd-helper that answers as the real one
# does for a unit it never saw, must not enable the unit.
dpkg-deb -e "$(echo "$scratch"/vesk-clipboard-snapshot_*.deb)" "$scratch/control"
grep -q 'clipboard-snapshot-keep.service' "$scratch/control/postrm" || fail "the postrm does not purge the unit's state"
mkdir "$scratch/fake-bin"
cat >"$scratch/fake-bin/deb-systemd-helper" <<'FAKE'
#!/bin/sh
echo "$*" >>"${0%/*}/calls"
case " $* " in
*" debian-installed "*) exit 1 ;;
*) exit 0 ;;
esac
FAKE
chmod +x "$scratch/fake-bin/deb-systemd-helper"
(unset DPKG_ROOT; PATH=$scratch/fake-bin:$PATH sh -e "$scratch/control/postinst" configure) || fail "postinst configure"
[[ -f $scratch/fake-bin/calls ]] || fail "the postinst does not know the unit"
if grep -q -w enable "$scratch/fake-bin/calls"; then fail "the postinst enables the unit: $(cat "$scratch/fake-bin/calls")"; fi

step "the unpacked commands against a private X display"
start_private_display
export DISPLAY=$private_display
printf 'packaged \0 text' >"$scratch/text"
serve_clipboard "$scratch/text"
bin=$root/usr/bin
# The moved tree finds its own helper, not one on PATH or in /usr.
"$bin/clipboard-snapshot-save" "$scratch/snap.plist" || fail "save"
"$bin/clipboard-snapshot-dump" "$scratch/snap.plist" | grep -q "UTF8_STRING\|text/plain" || fail "dump"
"$bin/clipboard-snapshot-dump" --json "$scratch/snap.plist" >/dev/null || fail "dump --json"
kill "$private_xclip_pid" && wait "$private_xclip_pid" 2>/dev/null || true
private_xclip_pid=""
"$bin/clipboard-snapshot-restore" "$scratch/snap.plist" || fail "restore"
xclip -o -selection clipboard -t UTF8_STRING >"$scratch/restored" || fail "xclip -o"
cmp "$scratch/text" "$scratch/restored" || fail "restored text differs"
# Another owner ends the detached restore.
echo other | xclip -i -selection clipboard -loops 1 &
xclip -o -selection clipboard >/dev/null
# The history command on a history of its own: the snapshot imported, its
# text shown back, and the entry offered again.
export XDG_DATA_HOME=$scratch/data
[[ $("$bin/clipboard-snapshot-history" import "$scratch/snap.plist") == 1 ]] || fail "history import"
"$bin/clipboard-snapshot-history" list | grep -q "packaged" || fail "history list"
"$bin/clipboard-snapshot-history" show 1 --type UTF8_STRING | cmp - "$scratch/text" || fail "history show --type"
"$bin/clipboard-snapshot-history" list --null | "$bin/clipboard-snapshot-history" restore || fail "history restore"
xclip -o -selection clipboard -t UTF8_STRING | cmp - "$scratch/text" || fail "the history's restored text differs"
echo other | xclip -i -selection clipboard -loops 1 &
xclip -o -selection clipboard >/dev/null

# The keeper, in the foreground as its unit runs it. A GTK application waits
# until the keeper answers as the clipboard manager (xclip cannot name that
# selection), copies, has the keeper store the clipboard (SAVE_TARGETS, which
# returns once the keeper answers) and exits; the text can still be pasted.
# Debian's Python, which has GTK's bindings, whichever python3 PATH finds first.
"$bin/clipboard-snapshot-keep" --foreground &
keep_pid=$!
/usr/bin/python3 "$source_dir/tests/support/await-clipboard-manager.py" || fail "keep did not become the clipboard manager"
/usr/bin/python3 - <<'PYTHON' || fail "the GTK application could not store its clipboard"
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
clipboard.set_text("kept by the packaged keeper", -1)
clipboard.set_can_store(None)
clipboard.store()
PYTHON
kept=""
for ((try = 0; try < 100; try++)); do
  kept=$(xclip -o -selection clipboard 2>/dev/null) && [[ $kept == "kept by the packaged keeper" ]] && break
  sleep 0.1
done
[[ $kept == "kept by the packaged keeper" ]] || fail "keep did not bring the clipboard back (got '$kept')"
kill -TERM "$keep_pid"
status=0
wait "$keep_pid" || status=$?
keep_pid=""
[[ $status -eq 0 ]] || fail "keep ended with status $status on SIGTERM"

step "the consumer example against the unpacked -dev package"
cmake -S "$source_dir/examples/consumer" -B "$scratch/consumer-cmake" -DCMAKE_PREFIX_PATH="$root/usr" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null || fail "consumer: cmake configure"
cmake --build "$scratch/consumer-cmake" >/dev/null || fail "consumer: cmake build"
"$scratch/consumer-cmake/snapshot-consumer" "$scratch/snap.plist" >/dev/null || fail "consumer (CMake) run"
export PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$libdir/pkgconfig
# shellcheck disable=SC2046
c++ -std=c++20 -o "$scratch/consumer-pc" "$source_dir/examples/consumer/main.cpp" \
  $(pkg-config --cflags --libs vesk-clipboard-snapshot) || fail "consumer: pkg-config build"
"$scratch/consumer-pc" "$scratch/snap.plist" >/dev/null || fail "consumer (pkg-config) run"
helper=$(pkg-config --variable=helper vesk-clipboard-snapshot)
[[ -x $helper ]] || fail "pkg-config helper variable: $helper"
echo "packages built, lintian-clean, and working from a scratch root"
