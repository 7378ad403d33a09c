#!/usr/bin/env bash
# Installs the Debian packages Velmora builds and tests with, where they are missing.
set -euo pipefail
need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
command -v tmux >/dev/null 2>&1 || need+=(tmux)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev googletest)
dpkg -s libncurses-dev >/dev/null 2>&1 || need+=(libncurses-dev)
command -v dpkg-shlibdeps >/dev/null 2>&1 || need+=(dpkg-dev)  # cpack's Debian dependencies
command -v groff >/dev/null 2>&1 || need+=(groff-base)  # the manual pages' check
locale -a 2>/dev/null | grep -qi '^c.utf-\?8$' || need+=(locales)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${need[@]}"
fi
