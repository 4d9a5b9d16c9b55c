#!/usr/bin/env bash
# Line and region coverage of the library and the programs by the fuzz
# targets' corpora, replayed by a clang build with coverage mapping.
#
#   bash fuzz/coverage.sh [CORPUS_ROOT]
#
# CORPUS_ROOT holds one directory per target (fuzz/corpus by default; a
# long run's grown corpora can be given instead).
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-fuzz/corpus}
build=build/fuzz-coverage
targets=(decode_fuzz tree_recast_fuzz round_trip_fuzz key_recast_fuzz der_fuzz)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" \
  -DKESTREL_BENCH=OFF >/dev/null
cmake --build "$build" -j 4 --target "${targets[@]}" >/dev/null

rm -f "$build"/*.profraw
objects=()
for t in "${targets[@]}"; do
  LLVM_PROFILE_FILE="$build/$t.profraw" "$build/fuzz/$t" "$root/$t" 2>/dev/null
  objects+=(-object "$build/fuzz/$t")
done
llvm-profdata merge -o "$build/all.profdata" "$build"/*.profraw
llvm-cov report -instr-profile "$build/all.profdata" "${objects[@]:1}" \
  "$PWD/cryptolib" "$PWD/tools"
