# fish completion for clipboard-snapshot-history
# SPDX-License-Identifier: MIT

set -l c clipboard-snapshot-history
set -l subcommands list search show restore export import pin unpin delete clear stats

# The history named on the command line (--history-file FILE), as arguments for
# the command itself.
function __clipboard_snapshot_history_option
    set -l tokens (commandline -opc)
    set -l i 1
    while test $i -lt (count $tokens)
        set i (math $i + 1)
        switch $tokens[$i]
            case "--history-file=*"
                echo --history-file
                string replace -- --history-file= "" $tokens[$i]
                return
            case --history-file
                if test $i -lt (count $tokens)
                    echo --history-file
                    echo $tokens[(math $i + 1)]
                end
                return
        end
    end
end

# The entries' IDs, newest first, with their previews as descriptions.
function __clipboard_snapshot_history_ids
    clipboard-snapshot-history list --format '{id}\t{preview}' (__clipboard_snapshot_history_option) 2>/dev/null
end

# The operands typed so far after the subcommand.
function __clipboard_snapshot_history_operands
    set -l tokens (commandline -opc)
    set -l seen
    set -l i 1
    while test $i -lt (count $tokens)
        set i (math $i + 1)
        set -l word $tokens[$i]
        switch $word
            case "--*=*"
            case --history-file --type --pasteboard-name --format --limit --history-max-entries --history-max-bytes --history-max-age
                set i (math $i + 1)
            case "--*"
            case "*"
                set -a seen $word
        end
    end
    # The first is the subcommand.
    set -e seen[1]
    set -q seen[1]; and printf '%s\n' $seen
end

function __clipboard_snapshot_history_wants_id
    set -l operands (__clipboard_snapshot_history_operands)
    if __fish_seen_subcommand_from delete
        return 0
    end
    __fish_seen_subcommand_from show restore export pin unpin; and test (count $operands) -eq 0
end

# The types of the entry named by the first operand.
function __clipboard_snapshot_history_types
    set -l operands (__clipboard_snapshot_history_operands)
    string match -q -r "^[0-9]+\$" -- "$operands[1]"; or return 0
    # In the JSON view a type's quotes and backslashes are escaped, so this
    # pattern can only match where a type stands.
    clipboard-snapshot-history show --json (__clipboard_snapshot_history_option) -- $operands[1] 2>/dev/null |
        grep -o -e '"type":"\\([^"\\\\]\\|\\\\.\\)*"' 2>/dev/null |
        awk '{
            t = substr($0, 9, length($0) - 9)
            gsub(/\\\\\\\\/, "\\001", t); gsub(/\\\\"/, "\\"", t); gsub(/\\\\\\//, "/", t); gsub(/\\001/, "\\\\\\\\", t)
            if (!(t in seen)) { seen[t] = 1; print t }
        }' 2>/dev/null
end

complete -c $c -f
complete -c $c -n "not __fish_seen_subcommand_from $subcommands" -a list -d 'The entries, newest first'
complete -c $c -n "not __fish_seen_subcommand_from $subcommands" -a search -d 'The entries whose text holds every word'
complete -c $c -n "not __fish_seen_subcommand_from $subcommands" -a show -d 'What an entry holds'
complete -c $c -n "not __fish_seen_subcommand_from $subcommands" -a restore -d 'Offer an entry on a clipboard again'
complete -c $c -n "not __fish_seen_subcommand_from $subcommands" -a export -d 'Write an entry as a snapshot file'
complete -c $c -n "not __fish_seen_subcommand_from $subcommands" -a import -d 'Record the items of a snapshot file'
complete -c $c -n "not __fish_seen_subcommand_from $subcommands" -a pin -d 'Keep an entry whatever the limits'
complete -c $c -n "not __fish_seen_subcommand_from $subcommands" -a unpin -d 'Let the limits evict an entry again'
complete -c $c -n "not __fish_seen_subcommand_from $subcommands" -a delete -d 'Remove entries'
complete -c $c -n "not __fish_seen_subcommand_from $subcommands" -a clear -d 'Remove every entry but the pinned ones'
complete -c $c -n "not __fish_seen_subcommand_from $subcommands" -a stats -d 'Count the entries and their contents'

complete -c $c -l history-file -r -F -d 'The history to use'
complete -c $c -l help -d 'Show the help and exit'
complete -c $c -l version -d 'Show the version and exit'
complete -c $c -n "__fish_seen_subcommand_from list search show stats" -l json -d 'Write JSON for programs'
complete -c $c -n "__fish_seen_subcommand_from list search" -l null -d 'End records with NUL, for fzf --read0'
complete -c $c -n "__fish_seen_subcommand_from list search" -l format -x -d 'One line per entry of FMT'
complete -c $c -n "__fish_seen_subcommand_from list search" -l limit -x -d 'At most N entries'
complete -c $c -n "__fish_seen_subcommand_from show restore" -l type -x -a '(__clipboard_snapshot_history_types)' \
    -d 'Only this type of the entry'
complete -c $c -n "__fish_seen_subcommand_from restore import" -l pasteboard-name -x -a 'CLIPBOARD PRIMARY SECONDARY' \
    -d 'The clipboard'
complete -c $c -n "__fish_seen_subcommand_from restore" -l primary -d 'Offer it on the primary selection'
complete -c $c -n "__fish_seen_subcommand_from restore" -l foreground -d 'Serve from this process, not a detached child'
complete -c $c -n "__fish_seen_subcommand_from export" -l force -d 'Replace FILE if it is a regular file'
complete -c $c -n "__fish_seen_subcommand_from import" -l history-max-entries -x -d 'Keep at most N entries (default 1000)'
complete -c $c -n "__fish_seen_subcommand_from import" -l history-max-bytes -x \
    -d 'Keep at most N bytes of distinct content (default 268435456)'
complete -c $c -n "__fish_seen_subcommand_from import" -l history-max-age -x \
    -d 'Forget entries older than DURATION (45s, 90m, 12h, 30d)'
complete -c $c -n "__fish_seen_subcommand_from clear" -l all -d 'Remove the pinned entries too'

complete -c $c -n __clipboard_snapshot_history_wants_id -a '(__clipboard_snapshot_history_ids)'
# export's FILE and import's FILE are files.
complete -c $c -n "__fish_seen_subcommand_from export; and test (count (__clipboard_snapshot_history_operands)) -eq 1" -F
complete -c $c -n "__fish_seen_subcommand_from import; and test (count (__clipboard_snapshot_history_operands)) -eq 0" -F
