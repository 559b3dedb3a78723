# For the fish completions of clipboard-snapshot-dump and -restore, which
# fish loads on demand from its vendor functions directory.
# SPDX-License-Identifier: MIT

# The types (what=types) or item numbers (what=items) held in the snapshot
# FILE named on the command line; types of item --item only when one is given.
# Prints nothing for a missing, unreadable or invalid file.
function __clipboard_snapshot_contents -a what default_item
    set -l tokens (commandline -op)
    set -l current (count (commandline -opc))
    set -l file
    set -l item
    set -l ended
    set -l i 1
    while test $i -lt (count $tokens)
        set i (math $i + 1)
        test $i -eq (math $current + 1); and continue
        set -l word $tokens[$i]
        if test -z "$ended"; and test "$word" = --
            set ended 1
        else if test -z "$ended"; and string match -q -- "--?*" $word
            switch $word
                case "--item=*"
                    set item (string replace -- --item= "" $word)
                case "--*=*"
                case --item
                    if test $i -lt (count $tokens); and test (math $i + 1) -ne (math $current + 1)
                        set item $tokens[(math $i + 1)]
                    end
                    set i (math $i + 1)
                case --pasteboard-name --maximum-items --maximum-types --maximum-bytes --deadline --unreadable-types --type
                    set i (math $i + 1)
            end
        else if test -z "$file"
            set file $word
        end
    end
    string match -q -r "^[0-9]+\$" -- "$item"; or set item $default_item
    test "$what" = items; and set item ""
    test -n "$file"; and test "$file" != -; and test -f "$file"; and test -r "$file"; or return 0
    # In the JSON view a type's quotes and backslashes are escaped, so these two
    # patterns can only match where an item starts and where a type stands.
    clipboard-snapshot-dump --json -- $file 2>/dev/null |
        grep -o -e '{"representations":\\[' -e '"type":"\\([^"\\\\]\\|\\\\.\\)*"' 2>/dev/null |
        awk -v what=$what -v item="$item" '
            /^\\{"representations"/ { n++; next }
            what == "types" && (item == "" || n - 1 == item + 0) {
                t = substr($0, 9, length($0) - 9)
                gsub(/\\\\\\\\/, "\\001", t); gsub(/\\\\"/, "\\"", t); gsub(/\\\\\\//, "/", t); gsub(/\\001/, "\\\\\\\\", t)
                if (!(t in seen)) { seen[t] = 1; print t }
            }
            END { if (what == "items") for (i = 0; i < n; i++) print i }' 2>/dev/null
end
