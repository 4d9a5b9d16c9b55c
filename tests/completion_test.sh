#!/usr/bin/env bash
# The bash completion scripts, sourced after bash-completion's own library,
# on a few partial command lines.
#
#   completion_test.sh BASH_COMPLETION COMPLETION_DIR BIN_DIR
set -u
library=$1
scripts=$(cd "$2" && pwd) || exit 1
bin=$(cd "$3" && pwd) || exit 1
# shellcheck disable=SC1090
. "$library"
for script in "$scripts"/*; do
  # shellcheck disable=SC1090
  . "$script"
done
PATH=$bin:$PATH
failures=0

# Completes LINE as bash would: words split at blanks and around "=",
# the cursor at the end. Prints the candidates sorted, one line.
complete_line() {
  local line=$1 word
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMP_WORDS=()
  for word in $line; do
    while [[ $word == *=* ]]; do
      [[ -n ${word%%=*} ]] && COMP_WORDS+=("${word%%=*}")
      COMP_WORDS+=("=")
      word=${word#*=}
    done
    [[ -n $word ]] && COMP_WORDS+=("$word")
  done
  [[ $line == *' ' || $line == *= ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  local spec function
  spec=$(complete -p "${COMP_WORDS[0]}" 2>/dev/null) || return
  function=${spec#*-F }
  function=${function%% *}
  COMPREPLY=()
  "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" \
    "${COMP_WORDS[COMP_CWORD - 1]}"
  ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}

expect() {
  local got
  got=$(complete_line "$1")
  if [[ $got != "$2" ]]; then
    printf 'completing "%s": got "%s", expected "%s"\n' "$1" "$got" "$2"
    failures=$((failures + 1))
  fi
}

cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT
touch key.pem keys.der notes.txt

expect "tree-recast -s " "advanced canonical hex transport "
expect "tree-recast --syntax=t" "transport "
expect "tree-recast --hash=sha" "sha1 sha256 "
expect "tree-recast --raw-hash=" "md5 sha1 sha256 "
expect "tree-recast --o" "--once "
expect "key-recast --pub" "--public-key-info --public-rsa-key "
expect "key-recast ke" "key.pem keys.der "
expect "key-recast --priv" "--private-dsa-key --private-ec-key --private-key-info --private-rsa-key "
expect "key-recast --passphrase-file=ke" "key.pem keys.der "
expect "key-recast --to=tr" "traditional "
expect "key-recast --output=ke" "key.pem keys.der "
expect "kestrel-digest -a sha" "sha1 sha224 sha256 sha384 sha512 "
expect "kestrel-digest --algorithm=ri" "ripemd160 "
expect "kestrel-digest --ch" "--check "
expect "kestrel-digest -a md5 no" "notes.txt "
expect "kestrel-digest --jo" "--jobs= "
expect "kestrel-digest --rec" "--recursive "
expect "kestrel-digest --ig" "--ignore-missing "
expect "kestrel-digest -j " ""
expect "kestrel-noise " ""
[ "$failures" -eq 0 ]
