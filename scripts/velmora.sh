#!/usr/bin/env bash
# Builds what is needed and starts Velmora in the directory it was called from.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/build.sh" >&2
exec "${VELMORA_BUILD:-$root/build}/velmora" "$@"
