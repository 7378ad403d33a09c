#!/usr/bin/env bash
# Builds the store's benchmark against SQLite and LMDB in Release (into build-bench/, or
# $VELMORA_BENCH_BUILD) and runs it: scripts/bench.sh [OPTIONS] [SIZES...], for example
# `scripts/bench.sh 100000 1000000`. Options go to store_bench (--rounds R, --durable D,
# --lookups L, --import-rounds I, --no-ems, --dir DIR); the databases are made under the
# build directory, on the disk, unless --dir says otherwise. docs/PERFORMANCE.md
# describes the figures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELMORA_BENCH_BUILD:-$root/build-bench}
bash "$root/scripts/ensure-deps.sh"  # SQLite and LMDB included
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target store_bench >/dev/null
if [ ! -x "$build/bench/store_bench" ]; then
  echo "store_bench was not built: CMake did not find SQLite in $build" >&2
  exit 1
fi
if grep -q '^LMDB_LIBRARY:FILEPATH=.*NOTFOUND' "$build/CMakeCache.txt" ||
   grep -q '^LMDB_INCLUDE_DIR:PATH=.*NOTFOUND' "$build/CMakeCache.txt"; then
  echo "LMDB was not found in $build: the benchmark runs without it (install liblmdb-dev)" >&2
fi
dir=()
case " $* " in *" --dir "*) ;; *) mkdir -p "$build/data"; dir=(--dir "$build/data") ;; esac
exec "$build/bench/store_bench" "${dir[@]}" "$@"
