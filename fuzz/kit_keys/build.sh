#!/usr/bin/env bash
# Builds the key decoder's libFuzzer target with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ (or $VELMORA_FUZZ_BUILD), and with
# `--run SECONDS` runs it that long over a working copy of the seed corpus.
#   bash fuzz/kit_keys/build.sh               # build only
#   bash fuzz/kit_keys/build.sh --run 300     # build, then fuzz for five minutes
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out=${VELMORA_FUZZ_BUILD:-$root/build-fuzz}
mkdir -p "$out"
clang++ -std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" \
  "$root/fuzz/kit_keys/kit_keys_fuzz.cc" "$root/src/kit/term/key_decoder.cc" "$root/src/kit/cp437.cc" "$root/src/kit/keys.cc" \
  -o "$out/kit_keys_fuzz"
echo "built $out/kit_keys_fuzz"
if [[ "${1:-}" == "--run" ]]; then
  seconds=${2:-60}
  work="$out/kit_keys_corpus"
  mkdir -p "$work"
  # New inputs go to the working copy; the seeds in the repository stay as they are.
  "$out/kit_keys_fuzz" -max_total_time="$seconds" -max_len=512 "$work" "$root/fuzz/corpus/kit_keys"
fi
