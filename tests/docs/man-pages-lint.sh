#!/bin/sh
# The man pages are clean for mandoc and groff, render with man, and document
# every option each command's own --help lists, so that pages and commands
# cannot drift apart.
# usage: man-pages-lint.sh MANDIR PAGE=COMMAND...
set -u
mandir=$1
shift
failures=0
problem() {
  echo "man-pages-lint: $*" >&2
  failures=$((failures + 1))
}

for page in clipboard-snapshot-save.1 clipboard-snapshot-restore.1 clipboard-snapshot-dump.1 \
  clipboard-snapshot-keep.1 clipboard-snapshot-history.1 VeskClipboardSnapshotHelper.1 vesk-clipboard-snapshot.5 libvesk-clipboard-snapshot.3; do
  [ -f "$mandir/$page" ] || problem "$page is missing"
done

for page in "$mandir"/*.[1-9]; do
  name=${page##*/}
  output=$(mandoc -T lint -W warning "$page" 2>&1)
  [ -z "$output" ] || problem "mandoc finds problems in $name:
$output"
  if command -v groff >/dev/null; then
    output=$(groff -ww -z -mdoc "$page" 2>&1)
    [ -z "$output" ] || problem "groff finds problems in $name:
$output"
  fi
  if command -v man >/dev/null; then
    lines=$(MANWIDTH=80 man -l "$page" 2>/dev/null | wc -l)
    [ "$lines" -gt 20 ] || problem "man -l renders $name in $lines lines"
  fi
done

# Each option is documented as an item of the page's option list.
for pair in "$@"; do
  page=${pair%%=*}
  command=${pair#*=}
  options=$("$command" --help | sed -n 's/^  \(--[a-z][a-z-]*\).*/\1/p')
  # Every command lists these two: without them the --help was not read.
  for listed in --help --version; do
    echo "$options" | grep -q -x -e "$listed" || problem "$command --help does not list $listed"
  done
  for option in $options; do
    grep -q -x -e "\.It Fl -${option#--}" -e "\.It Fl -${option#--} .*" "$mandir/$page" ||
      problem "$page does not document $option, which $command --help lists"
  done
done

[ "$failures" -eq 0 ]
