#!/bin/sh
# Checks what `cmake --install` (install) or `cpack -G DEB` (package) gives from the
# build directory $2, version $3: both programs, both manual pages, and for the package
# the declared library dependencies. Prints what is wrong and exits 1.
set -eu
what=$1 build=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

if [ "$what" = install ]; then
  DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
  root="$work/root"
else
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >/dev/null
  deb=$(ls "$work"/velmora_"$version"_*.deb) || fail "no package made"
  depends=$(dpkg-deb --field "$deb" Depends)
  for lib in libc6 libncursesw6 libstdc++6; do
    echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib: $depends"
  done
  [ "$(dpkg-deb --field "$deb" Package)" = velmora ] || fail "package name"
  [ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "package version"
  root="$work/root"
  dpkg-deb --extract "$deb" "$root"
fi

for program in velmora velmora-db; do
  [ -x "$root/usr/bin/$program" ] || fail "no /usr/bin/$program"
  page="$root/usr/share/man/man1/$program.1.gz"
  gzip -t "$page" 2>/dev/null || fail "no manual page $program(1)"
  if command -v groff >/dev/null 2>&1; then
    warnings=$(gzip -dc "$page" | groff -man -ww -z 2>&1) || fail "$program(1) does not format"
    [ -z "$warnings" ] || fail "$program(1): $warnings"
  fi
done
[ "$("$root/usr/bin/velmora" --version)" = "velmora $version" ] || fail "velmora --version"
"$root/usr/bin/velmora-db" --help >/dev/null || fail "velmora-db --help"
echo "ok: $what"
