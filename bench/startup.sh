#!/usr/bin/env bash
# Start-up: scripts run these programs once per file, so each is run 300
# times on empty input, against 300 runs of a C program that links
# libcrypto and does nothing (bench/startup_floor.c), and of sha256sum.
#
#   bench/startup.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-9}
cmake --preset default -S "$root" >/dev/null
cmake --build --preset default --target tree-recast kestrel-digest key-recast \
  startup_floor compare >/dev/null
bin=$root/build/default
floor=$bin/bench/startup_floor
times() { # COMMAND: the command 300 times, standard input empty
  echo "for i in \$(seq 300); do $1 </dev/null >/dev/null; done"
}

echo "300 runs on empty input against 300 of a program that only links libcrypto; $runs paired runs"
for program in "kestrel-digest -a sha256" tree-recast; do
  "$bin/bench/compare" "$runs" 300 "$program" "$(times "$bin/tools/$program")" \
    floor "$(times "$floor")"
done
echo "against sha256sum:"
"$bin/bench/compare" "$runs" 300 "kestrel-digest -a sha256" \
  "$(times "$bin/tools/kestrel-digest -a sha256")" sha256sum "$(times sha256sum)"
