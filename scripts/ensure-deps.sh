#!/usr/bin/env bash
# Installs the Debian packages Velmora builds and tests with, where they are missing.
# `ensure-deps.sh --program` ensures only what building and running the program velmora
# needs (scripts/velmora.sh); without it, also what the tests, the package check, the
# benchmark and the fuzz targets use.
set -euo pipefail
program_only=false
if [ "${1:-}" = --program ]; then program_only=true; fi
need=()
# The build: CMake's configure step asks for GoogleTest, libcrypto and libcups even when
# only the program is built.
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev googletest)
dpkg -s libncurses-dev >/dev/null 2>&1 || need+=(libncurses-dev)
# libcrypto's SHA-256 for velmora-db's backup manifests.
dpkg -s libssl-dev >/dev/null 2>&1 || need+=(libssl-dev)
# libcups, through which the printer hands reports to the CUPS spooler.
dpkg -s libcups2-dev >/dev/null 2>&1 || need+=(libcups2-dev)
locale -a 2>/dev/null | grep -qi '^c.utf-\?8$' || need+=(locales)
if ! $program_only; then
  command -v tmux >/dev/null 2>&1 || need+=(tmux)  # the end-to-end tests drive velmora in tmux
  command -v dpkg-shlibdeps >/dev/null 2>&1 || need+=(dpkg-dev)  # cpack's Debian dependencies
  command -v file >/dev/null 2>&1 || need+=(file)  # cpack finds the programs among the package's files with it
  command -v groff >/dev/null 2>&1 || need+=(groff-base)  # the manual pages' check
  command -v man >/dev/null 2>&1 || need+=(man-db)  # the manual pages rendered as man shows them
  command -v lintian >/dev/null 2>&1 || need+=(lintian)  # the Debian package's check
  # CUPS, for the printing tests' own spooler (cupsd) and the filter its queues use.
  [ -x /usr/sbin/cupsd ] && [ -x /usr/lib/cups/filter/gziptoany ] || need+=(cups)
  # SQLite, one of the benchmark's peers (bench/store_bench), so that every build keeps it compiling.
  dpkg -s libsqlite3-dev >/dev/null 2>&1 || need+=(libsqlite3-dev)
  # LMDB, the benchmark's second peer, for the same reason.
  dpkg -s liblmdb-dev >/dev/null 2>&1 || need+=(liblmdb-dev)
  # The fuzz targets (scripts/fuzz.sh) are built with clang and its libFuzzer runtime.
  command -v clang++ >/dev/null 2>&1 || need+=(clang)
fi
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
apt_install() {
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "$@"
}
if [ ${#need[@]} -gt 0 ]; then apt_install "${need[@]}"; fi
if $program_only; then exit 0; fi
# The runtime's package carries clang's major version: the one of the clang installed.
fuzzer_runtime="$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-x86_64.a"
if [ ! -f "$fuzzer_runtime" ]; then
  apt_install "libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
fi
