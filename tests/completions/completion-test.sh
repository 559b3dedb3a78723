#!/bin/bash
# What a shell's completion offers for the commands: every option their
# own --help lists, the values of --pasteboard-name and --unreadable-types, the
# types and items of the snapshot FILE on the line, files for FILE, and
# nothing where FILE is no snapshot or where the command takes no operand;
# for the history command its subcommands, each one's options, and the IDs
# and types of the entries of the history it would use.
# usage: completion-test.sh bash|zsh|fish COMPLETIONS_DIR PYTHON SAVE RESTORE DUMP KEEP HISTORY
set -u
shell=$1 completions=$2 python=$3 save=$4 restore=$5 dump=$6 keep=$7 history=$8
failures=0
problem() {
  echo "completion-test ($shell): $*" >&2
  failures=$((failures + 1))
}

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The completions call the installed dump command by name.
PATH=$(dirname "$dump"):$PATH
export PATH
cd "$work" || exit 1

"$python" - "$work" <<'PY' || exit 1
import plistlib, sys
work = sys.argv[1]
def rep(type, data=b"x"):
    return {"type": type, "data": data}
snapshot = {"snapshot": {"sourceChangeCount": 7, "typeCount": 5, "byteCount": 5, "items": [
    {"representations": [rep("text/plain;charset=utf-8"), rep("UTF8_STRING"), rep('we"ird type'),
                         rep("UTF8_STRING")]},
    {"representations": [rep("image/png")]}]}}
for name, value in (("snap.plist", snapshot), ("failure.plist", {"failure": "unavailable"})):
    with open(f"{work}/{name}", "wb") as file:
        plistlib.dump(value, file, fmt=plistlib.FMT_BINARY)
with open(f"{work}/junk.plist", "wb") as file:
    file.write(b"bplist00 but nothing more")
PY

# What the shell offers at the end of LINE, one a line, as the words the
# command will get (the shell's own quoting taken off).
case $shell in
bash)
  # shellcheck disable=SC1091
  source /usr/share/bash-completion/bash_completion || exit 1
  # shellcheck disable=SC1091
  source "$completions/bash/clipboard-snapshot" || exit 1
  # shellcheck disable=SC1091
  source "$completions/bash/clipboard-snapshot-history" || exit 1
  candidates() {
    local line=$1 candidate
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$line COMP_POINT=${#line} COMPREPLY=()
    "$(complete -p "${COMP_WORDS[0]}" | sed -n 's/.* -F \([^ ]*\) .*/\1/p')"
    for candidate in "${COMPREPLY[@]}"; do printf '%s\n' "${candidate//\\/}"; done
  }
  ;;
zsh)
  candidates() {
    zsh -f "$here/zsh-complete.zsh" "$completions/zsh" "$1" "$work/zcompdump" | sed 's/\\//g'
  }
  ;;
fish)
  candidates() {
    # shellcheck disable=SC2016  # fish expands these, not bash
    fish --no-config -c 'for file in $argv[1]/functions/*.fish $argv[1]/*.fish; source $file; end; complete -C $argv[2]' \
      "$completions/fish" "$1" | cut -f1
  }
  ;;
*) echo "usage: completion-test.sh bash|zsh|fish COMPLETIONS_DIR PYTHON SAVE RESTORE DUMP KEEP" >&2; exit 64 ;;
esac

# The files parse on their own, before anything runs them.
case $shell in
bash)
  for file in "$completions"/bash/*; do bash -n "$file" || problem "bash -n refuses $file"; done
  ;;
zsh) for file in "$completions"/zsh/_*; do zsh -n "$file" || problem "zsh -n refuses $file"; done ;;
fish) for file in "$completions"/fish/*.fish "$completions"/fish/functions/*.fish; do fish -n "$file" || problem "fish -n refuses $file"; done ;;
esac

# LINE offers exactly the words that follow (none for nothing).
offers_exactly() {
  local line=$1 got expected
  shift
  got=$(candidates "$line" | sort -u)
  expected=$(printf '%s\n' "$@" | sed '/^$/d' | sort -u)
  [[ $got == "$expected" ]] || problem "'$line' offers [${got//$'\n'/ }], not [${expected//$'\n'/ }]"
}

# LINE offers at least the words that follow.
offers() {
  local line=$1 got word
  shift
  got=$(candidates "$line")
  for word in "$@"; do
    grep -q -x -F -e "$word" <<<"$got" || problem "'$line' does not offer $word (offers [${got//$'\n'/ }])"
  done
}

for command in "$save" "$restore" "$dump" "$keep"; do
  name=${command##*/}
  listed=$("$command" --help | sed -n 's/^  \(--[a-z][a-z-]*\).*/\1/p')
  grep -q -x -e --help <<<"$listed" || problem "found no options in $name --help"
  # shellcheck disable=SC2086
  offers "$name --" $listed
done
offers "clipboard-snapshot-save --" --pasteboard-name --maximum-items --maximum-types --maximum-bytes --deadline \
  --unreadable-types --force --help --version
offers "clipboard-snapshot-restore --" --pasteboard-name --item --type --foreground --help --version
offers "clipboard-snapshot-dump --" --json --item --type --help --version
offers "clipboard-snapshot-keep --" --primary --maximum-items --maximum-types --maximum-bytes --foreground --help \
  --version

for name in clipboard-snapshot-save clipboard-snapshot-restore; do
  offers_exactly "$name --pasteboard-name " CLIPBOARD PRIMARY SECONDARY
done
offers_exactly "clipboard-snapshot-save --unreadable-types " omit fail

all_types=("text/plain;charset=utf-8" UTF8_STRING 'we"ird type' image/png)
offers_exactly "clipboard-snapshot-restore snap.plist --type " "${all_types[@]}"
offers_exactly "clipboard-snapshot-restore --item 1 snap.plist --type " image/png
offers_exactly "clipboard-snapshot-restore snap.plist --type UTF8_STRING --type " "${all_types[@]}"
offers_exactly "clipboard-snapshot-restore $work/snap.plist --item " 0 1
offers_exactly "clipboard-snapshot-dump snap.plist --type " "${all_types[@]:0:3}"
offers_exactly "clipboard-snapshot-dump --item=1 snap.plist --type " image/png
offers_exactly "clipboard-snapshot-dump snap.plist --type U" UTF8_STRING
for file in failure.plist junk.plist missing.plist -; do
  offers_exactly "clipboard-snapshot-dump $file --type "
done
offers_exactly "clipboard-snapshot-dump --type "
offers "clipboard-snapshot-save sn" snap.plist
offers "clipboard-snapshot-dump ju" junk.plist
# The keeper takes no FILE: no files beside it, and no values for its counts.
offers_exactly "clipboard-snapshot-keep sn"
offers_exactly "clipboard-snapshot-keep --primary sn"
offers_exactly "clipboard-snapshot-keep --maximum-bytes "
offers_exactly "clipboard-snapshot-keep --foreground --maximum-items "

# The history command: its subcommands, then each one's own options; the IDs
# of the history it would use (the default one, or --history-file's), and the
# types of the entry on the line.
XDG_DATA_HOME=$work/data
export XDG_DATA_HOME
"$history" import snap.plist >/dev/null || problem "cannot import snap.plist into the default history"
"$history" import --history-file "$work/other.sqlite" snap.plist >/dev/null || problem "cannot import into other.sqlite"
"$history" import --history-file "$work/other.sqlite" failure.plist 2>/dev/null
"$history" delete --history-file "$work/other.sqlite" 1 || problem "cannot delete from other.sqlite"
subcommands=(list search show restore export import pin unpin delete clear stats)
offers_exactly "clipboard-snapshot-history " "${subcommands[@]}"
offers_exactly "clipboard-snapshot-history --history-file $work/other.sqlite " "${subcommands[@]}"
offers "clipboard-snapshot-history --" --history-file --help --version
for subcommand in "${subcommands[@]}"; do
  listed=$("$history" "$subcommand" --help | sed -n 's/^  \(--[a-z][a-z-]*\).*/\1/p')
  grep -q -x -e --history-file <<<"$listed" || problem "found no options in clipboard-snapshot-history $subcommand --help"
  # shellcheck disable=SC2086
  offers "clipboard-snapshot-history $subcommand --" $listed
done
for subcommand in show restore pin unpin delete export; do
  offers_exactly "clipboard-snapshot-history $subcommand " 1 2
  offers_exactly "clipboard-snapshot-history $subcommand --history-file $work/other.sqlite " 2
done
offers_exactly "clipboard-snapshot-history delete 1 " 1 2
# No more operands, and no files, where a subcommand takes none.
offers_exactly "clipboard-snapshot-history pin 1 sn"
offers_exactly "clipboard-snapshot-history list sn"
offers_exactly "clipboard-snapshot-history --history-file $work/other.sqlite show --type "
offers_exactly "clipboard-snapshot-history --history-file $work/other.sqlite show 2 --type " image/png
offers_exactly "clipboard-snapshot-history show 1 --type " "${all_types[@]:0:3}"
offers_exactly "clipboard-snapshot-history restore --type=UTF8_STRING 2 --type " image/png
offers_exactly "clipboard-snapshot-history show 9 --type "
offers_exactly "clipboard-snapshot-history restore --pasteboard-name " CLIPBOARD PRIMARY SECONDARY
offers "clipboard-snapshot-history export 1 sn" snap.plist
offers "clipboard-snapshot-history import sn" snap.plist
offers_exactly "clipboard-snapshot-history import --history-max-age "

[[ $failures -eq 0 ]]
