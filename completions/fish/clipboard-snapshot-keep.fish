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
complete -c $c -l help -d 'Show the help and exit'
complete -c $c -l version -d 'Show the version and exit'
