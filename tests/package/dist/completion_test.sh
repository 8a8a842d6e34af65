#!/usr/bin/env bash
# The generated completions parse, and completing partial command lines offers what the programs
# accept. Usage: completion_test.sh COMPLETION_DIR
set -uo pipefail
dir="$1"
failed=0
for f in "$dir"/*; do
  bash -n "$f" || { echo "FAIL: bash -n $f"; failed=1; }
done

# line (the last word is being completed) | offers: "=a b" exactly these, "a b" at least these (the
# programs gain commands and options, and the completion follows them)
cases=(
  "vivev wr|=write-iso"
  "vivev |list info format write-iso resize-cd interface readers"
  "vivev --json re|resize-cd readers"
  "vivev write-iso --v|--verify"
  "vivev write-iso E: image.iso --|--help --verify --pin-stdin"
  "vivev interface E --switch |=hid ccid"
  "vivev interface E --set-default c|=ccid"
  "vivev format --label wr --y|=--yes"
  "vivev format --label |="
  "vivev-sim --socket /tmp/s rep|=replug"
)
for c in "${cases[@]}"; do
  line="${c%%|*}"
  want="${c#*|}"
  read -ra words <<<"$line"
  [[ $line == *" " ]] && words+=("")
  got=$(bash -c '
    dir=$1; prog=$2; shift
    source "$dir/$prog"
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$(complete -p "$prog" | sed -n "s/.* -F \([^ ]*\) .*/\1/p")"
    echo "${COMPREPLY[*]}"' _ "$dir" "${words[@]}" 2>&1)
  ok=1
  if [[ $want == =* ]]; then
    [[ $got == "${want#=}" ]] || ok=0
  else
    for w in $want; do
      [[ " $got " == *" $w "* ]] || ok=0
    done
  fi
  if [ $ok -eq 1 ]; then
    echo "ok: '$line' -> $got"
  else
    echo "FAIL: '$line' offers '$got', expected '$want'"
    failed=1
  fi
done
exit $failed
