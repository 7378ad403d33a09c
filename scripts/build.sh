#!/usr/bin/env bash
# Configures and builds Velmora into build/ (or $VELMORA_BUILD) beside this script's repository:
# every target, or with --program first only the program velmora (and only the packages it
# needs ensured). Other arguments go to CMake's configure step.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
targets=()
deps=()
if [ "${1:-}" = --program ]; then
  shift
  targets=(--target velmora)
  deps=(--program)
fi
bash "$root/scripts/ensure-deps.sh" "${deps[@]}"
build=${VELMORA_BUILD:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=${VELMORA_BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
