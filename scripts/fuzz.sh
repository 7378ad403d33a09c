#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ (or $VELMORA_FUZZ_BUILD)
# and runs each one for a bounded time (VELMORA_FUZZ_SECONDS, 60 by default) from its seed
# corpus in fuzz/corpus/<target>/ (or the target's name without "fuzz_"). Fails on a crash,
# a sanitizer report, a leak, a broken expectation, or an input that runs longer than 10 s;
# the input is kept in build-fuzz/artifacts/. Extra arguments go to every target (say -jobs=8 -workers=8).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/ensure-deps.sh"
build=${VELMORA_FUZZ_BUILD:-$root/build-fuzz}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DVELMORA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
seconds=${VELMORA_FUZZ_SECONDS:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts"
for target in "$build"/fuzz/fuzz_*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  name=$(basename "$target")
  mkdir -p "$work/$name"
  # A target's seeds: fuzz/corpus/<target>, or fuzz/corpus/<target without fuzz_>.
  seeds="$root/fuzz/corpus/$name"
  [ -d "$seeds" ] || seeds="$root/fuzz/corpus/${name#fuzz_}"
  echo "fuzzing $name for ${seconds} s"
  # New inputs go to the scratch corpus (first directory); the committed seeds are only read.
  # Paths are absolute: a target may change its working directory.
  if ! (cd "$work" && "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
          -artifact_prefix="$build/artifacts/$name-" "$@" "$work/$name" "$seeds") \
          > "$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log"
    echo "$name failed; its input is in $build/artifacts/" >&2
    exit 1
  fi
  grep -h 'stat::number_of_executed_units' "$work/$name.log" | sed "s/^/  $name: /"
done
