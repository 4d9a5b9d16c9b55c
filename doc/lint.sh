#!/bin/sh
# lint.sh GROFF PAGE...: fails when groff warns about any page.
groff=$1
shift
status=0
for page in "$@"; do
  out=$("$groff" -man -ww -z "$page" 2>&1)
  if [ -n "$out" ]; then
    printf '%s\n' "$out"
    status=1
  fi
done
exit $status
