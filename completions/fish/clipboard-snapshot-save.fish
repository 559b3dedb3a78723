# fish completion for clipboard-snapshot-save
# SPDX-License-Identifier: MIT

set -l c clipboard-snapshot-save
complete -c $c -l pasteboard-name -x -a 'CLIPBOARD PRIMARY SECONDARY' -d 'The clipboard to take'
complete -c $c -l maximum-items -x -d 'At most N items (default 16)'
complete -c $c -l maximum-types -x -d 'At most N types in all (default 256)'
complete -c $c -l maximum-bytes -x -d 'At most N bytes of data in all (default 67108864)'
complete -c $c -l deadline -x -d 'Stop the helper and save nothing after SECONDS (default 60)'
complete -c $c -l unreadable-types -x -a 'omit fail' -d 'What a type the owner refuses does (default omit)'
complete -c $c -l allow-sensitive -d 'Save content a password manager marked secret'
complete -c $c -l force -d 'Replace FILE if it is a regular file'
complete -c $c -l help -d 'Show the help and exit'
complete -c $c -l version -d 'Show the version and exit'
