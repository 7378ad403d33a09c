#!/usr/bin/env bash
# Builds the program velmora, and only it (scripts/test.sh builds the rest), then starts
# it in the directory it was called from with this script's arguments.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/build.sh" --program >&2
exec "${VELMORA_BUILD:-$root/build}/velmora" "$@"
