# fish completion for clipboard-snapshot-restore
# SPDX-License-Identifier: MIT

# __clipboard_snapshot_contents (functions/) lists the FILE's types and items.

set -l c clipboard-snapshot-restore
complete -c $c -l pasteboard-name -x -a 'CLIPBOARD PRIMARY SECONDARY' -d 'The clipboard to offer it on'
complete -c $c -l item -x -a '(__clipboard_snapshot_contents items)' -d 'The item to offer, 0 being the first'
complete -c $c -l type -x -a '(__clipboard_snapshot_contents types)' -d 'Offer only this type of the item'
complete -c $c -l foreground -d 'Serve from this process instead of a detached child'
complete -c $c -l help -d 'Show the help and exit'
complete -c $c -l version -d 'Show the version and exit'
