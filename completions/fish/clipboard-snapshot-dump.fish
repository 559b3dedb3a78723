# fish completion for clipboard-snapshot-dump
# SPDX-License-Identifier: MIT

# __clipboard_snapshot_contents (functions/) lists the FILE's types and items.

set -l c clipboard-snapshot-dump
complete -c $c -l json -d 'Show JSON for machines instead of the readable view'
complete -c $c -l item -x -a '(__clipboard_snapshot_contents items)' -d 'The item --type reads, 0 being the first'
# --type reads the first item unless --item says otherwise.
complete -c $c -l type -x -a '(__clipboard_snapshot_contents types 0)' -d 'Write the bytes of this type alone'
complete -c $c -l help -d 'Show the help and exit'
complete -c $c -l version -d 'Show the version and exit'
