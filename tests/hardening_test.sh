#!/usr/bin/env bash
# The built programs carry the hardening of the release build: immediate
# binding (PIE and RELRO come with the toolchain anyway), stack protection
# in every program, and the fortified stdio and string calls in every
# program that makes such calls (all but kestrel-noise).
#
#   hardening_test.sh READELF PROGRAM...
set -u
readelf=$1
shift
failures=0
fail() {
  echo "$1: $2"
  failures=$((failures + 1))
}
for program in "$@"; do
  name=${program##*/}
  dynamic=$("$readelf" -d -W "$program") || exit 1
  symbols=$("$readelf" --dyn-syms -W "$program") || exit 1
  grep -q -E 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$name" "no BIND_NOW"
  grep -q -E 'DYN \(Position-Independent|Type: *DYN' <<<"$("$readelf" -h "$program")" ||
    fail "$name" "not position-independent"
  grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$name" "no stack protection"
  if [ "$name" != kestrel-noise ]; then
    grep -q -E ' __[a-z_]+_chk(@|$)' <<<"$symbols" ||
      fail "$name" "no fortified calls"
  fi
done
[ "$failures" -eq 0 ]
