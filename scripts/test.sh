#!/usr/bin/env bash
# Builds everything, warnings as errors, and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/build.sh" -DVELMORA_WERROR=ON
cd "${VELMORA_BUILD:-$root/build}"
ctest --output-on-failure -j "$(nproc)" "$@"
