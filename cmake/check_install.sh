#!/bin/sh
# Checks Velmora from the outside, from the build directory $2, version $3:
#   install  what `cmake --install` puts in place: both programs, both manual pages
#            (formatted without a warning, shown by `man -l` with the version in their
#            footer), the package's copyright and changelog;
#   package  the same of `cpack -G DEB`'s package, and its control fields: library
#            dependencies, maintainer, version; and the distribution's hardening of the
#            programs (PIE, RELRO with BIND_NOW, stack protector, fortified calls);
#   lintian  lintian finds no error in the package;
#   start    the README's first command, scripts/velmora.sh from source tree $4, builds
#            velmora alone into a new build directory and starts it.
# Prints what is wrong and exits 1; exits 77 (skipped) when a tool it needs is missing.
set -eu
what=$1 build=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
skip() { echo "SKIPPED: $*"; exit 77; }

make_package() {
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >/dev/null
  deb=$(ls "$work"/velmora_"$version"_*.deb) || fail "no package made"
}

if [ "$what" = start ]; then
  source=$4
  out=$(VELMORA_BUILD="$work/build" bash "$source/scripts/velmora.sh" --version 2>"$work/build.log") ||
    fail "scripts/velmora.sh: $(tail -n 20 "$work/build.log")"
  [ "$out" = "velmora $version" ] || fail "scripts/velmora.sh --version said: $out"
  built=$(find "$work/build" -type f -perm -u+x ! -name '*.sh' ! -path '*/CMakeFiles/*' | sed "s|$work/build/||")
  [ "$built" = velmora ] || fail "scripts/velmora.sh built more than velmora: $(echo "$built" | tr '\n' ' ')"
  echo "ok: start"
  exit 0
fi

if [ "$what" = lintian ]; then
  command -v lintian >/dev/null 2>&1 || skip "lintian is not installed (bash scripts/ensure-deps.sh installs it)"
  make_package
  # Errors fail the check; warnings and notes are shown for whoever reads the log.
  lintian --fail-on error --display-level '>=warning' "$deb" 2>&1 | grep -v 'running with root privileges' ||
    true
  lintian --fail-on error --display-level error "$deb" >/dev/null 2>&1 || fail "lintian found errors"
  echo "ok: lintian"
  exit 0
fi

if [ "$what" = install ]; then
  DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
  root="$work/root"
else
  make_package
  depends=$(dpkg-deb --field "$deb" Depends)
  for lib in libc6 libncursesw6 libstdc++6 libcups2; do
    echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib: $depends"
  done
  [ "$(dpkg-deb --field "$deb" Package)" = velmora ] || fail "package name"
  [ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "package version"
  maintainer=$(dpkg-deb --field "$deb" Maintainer)
  echo "$maintainer" | grep -Eq '^[^<>]+ <[^<> @]+@[^<> @]+\.[^<> @]+>$' || fail "Maintainer: $maintainer"
  root="$work/root"
  dpkg-deb --extract "$deb" "$root"
  for program in velmora velmora-db; do
    binary="$root/usr/bin/$program"
    readelf -h "$binary" | grep -q 'Type: *DYN' || fail "$program is not a position-independent executable"
    readelf -lW "$binary" | grep -q GNU_RELRO || fail "$program has no RELRO segment"
    readelf -dW "$binary" | grep -Eq 'BIND_NOW|FLAGS_1.*NOW' || fail "$program does not bind now"
    symbols=$(readelf --dyn-syms -W "$binary")
    echo "$symbols" | grep -q __stack_chk_fail || fail "$program has no stack protector"
    echo "$symbols" | grep -q '__[a-z]*_chk' || fail "$program has no fortified calls"
  done
fi

for program in velmora velmora-db; do
  [ -x "$root/usr/bin/$program" ] || fail "no /usr/bin/$program"
  page="$root/usr/share/man/man1/$program.1.gz"
  gzip -t "$page" 2>/dev/null || fail "no manual page $program(1)"
  if command -v groff >/dev/null 2>&1; then
    warnings=$(gzip -dc "$page" | groff -man -ww -z 2>&1) || fail "$program(1) does not format"
    [ -z "$warnings" ] || fail "$program(1): $warnings"
  fi
  if command -v man >/dev/null 2>&1; then
    shown=$(MANWIDTH=80 man -l "$page" 2>&1) || fail "man -l $program(1): $shown"
    echo "$shown" | tail -n 1 | grep -q "^Velmora $version " || fail "$program(1)'s footer: $(echo "$shown" | tail -n 1)"
  fi
done
doc="$root/usr/share/doc/velmora"
grep -q '^Copyright: ' "$doc/copyright" 2>/dev/null || fail "no copyright file"
head -n 1 "$(gzip -dc "$doc/changelog.gz" >"$work/changelog" && echo "$work/changelog")" |
  grep -q "^velmora ($version) " || fail "the changelog's latest entry is not version $version"
[ "$("$root/usr/bin/velmora" --version)" = "velmora $version" ] || fail "velmora --version"
"$root/usr/bin/velmora-db" --help >/dev/null || fail "velmora-db --help"
echo "ok: $what"
