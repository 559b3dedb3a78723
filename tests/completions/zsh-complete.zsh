#!/usr/bin/zsh -f
# Prints, one a line, what zsh's completion offers at the end of LINE, with
# the completion functions in COMPLETIONS_DIR: a real interactive zsh on a
# pseudo-terminal gets LINE and a tab, and its compadd reports each match.
# usage: zsh-complete.zsh COMPLETIONS_DIR LINE DUMP
# DUMP is compinit's dump file, written by the first run and read by the next.
zmodload zsh/zpty || exit 1
local dir=$1 line=$2 dump=$3 out
zpty session env TERM=dumb zsh -f -i
zpty -w session "PS1='> '; fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -d ${(q)dump}"
zpty -w session 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a hits; local hit
  builtin compadd -A hits "$@"
  for hit in $hits; do print -r -- "<m>$hit</m>"; done
  builtin compadd "$@"
}'
# The marker reads differently where it is typed and where it is printed, so
# that each read ends only once zsh has done everything written before it.
zpty -w session 'print READY-$((1+1))'
zpty -r session out '*READY-2*'
zpty -w -n session "$line"$'\t'$'\C-u'
zpty -w session 'print DONE-$((1+1))'
zpty -r session out '*DONE-2*'
zpty -d session
local piece
for piece in ${(f)out}; do
  while [[ $piece =~ '<m>([^<]*)</m>' ]]; do
    print -r -- $match[1]
    piece=${piece[MEND+1,-1]}
  done
done
