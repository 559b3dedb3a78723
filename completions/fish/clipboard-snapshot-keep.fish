# fish completion for clipboard-snapshot-keep
# SPDX-License-Identifier: MIT

set -l c clipboard-snapshot-keep
# The keeper takes no operand, so no files either.
complete -c $c -f
complete -c $c -l primary -d 'Keep the primary selection too'
complete -c $c -l maximum-items -x -d 'Keep nothing of more than N items (default 16)'
complete -c $c -l maximum-types -x -d 'Keep nothing of more than N types in all (default 256)'
complete -c $c -l maximum-bytes -x -d 'Keep nothing of more than N bytes of data in all (default 67108864)'
complete -c $c -l foreground -d 'Keep from this process instead of a detached child'
complete -c $c -l history -d 'Record every content kept of CLIPBOARD in the clipboard history'
complete -c $c -l history-primary -d "Record PRIMARY's too, and keep PRIMARY"
complete -c $c -l history-file -r -F -d 'Record in FILE instead of the default history'
complete -c $c -l history-max-entries -x -d 'Keep at most N entries in the history (default 1000)'
complete -c $c -l history-max-bytes -x -d 'Keep at most N bytes of distinct content (default 268435456)'
complete -c $c -l history-max-age -x -d 'Forget entries copied longer ago: 45s, 90m, 12h, 30d'
complete -c $c -l help -d 'Show the help and exit'
complete -c $c -l version -d 'Show the version and exit'
