#!/bin/sh
# Makes the Debian package with cpack and checks it as Debian would, then what
# a system gets from it. Leaves the package in <work dir> for run_deb.sh.
#   check_deb.sh <build dir> <expected version> <work dir> <install prefix> <libdir>
set -eu
build=$1 version=$2 work=$3 prefix=$4 libdir=$5
case "$libdir" in /*) ;; *) libdir="$prefix/$libdir" ;; esac
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$work" && mkdir -p "$work"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/*.deb)

# Debian's own verdict first: any tag fails, pedantic and informational ones
# included, but those the package's override file lists; an override that no
# longer matches is a tag too.
lintian --pedantic --display-info --fail-on none "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian did not run"; }
grep -v '^running with root privileges' "$work/lintian.log" || true
if grep -E '^[EWIPX]: ' "$work/lintian.log" >"$work/lintian.tags"; then
  cat "$work/lintian.tags"
  fail "lintian"
fi

[ "$(basename "$deb")" = "orvane-desktop_${version}_amd64.deb" ] || fail "file name $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Package)" = orvane-desktop ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version)"
# Every client downloads it whole with each update.
size=$(stat -c %s "$deb")
[ "$size" -lt 3000000 ] || fail "the package is $size bytes"

# Depends by package name: each relation's names, version and architecture
# left out, alternatives one per line.
dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' | sed -e 's/(.*)//' -e 's/:[a-z0-9-]*//' -e 's/[[:space:]]//g' |
  grep -v '^$' >"$work/depends"
for dep in libwebkit2gtk-4.1-0 libgtk-3-0 libayatana-appindicator3-1 libkeybinder-3.0-0 libsodium23 libcurl4 \
           libgl1-mesa-dri ca-certificates pkexec; do
  grep -qx -e "$dep" "$work/depends" || fail "Depends lacks $dep: $(dpkg-deb -f "$deb" Depends)"
done

# No maintainer scripts: the private libraries need no ldconfig, and the
# system's triggers refresh the launcher and icon caches.
dpkg-deb -e "$deb" "$work/control"
[ "$(ls "$work/control" | sort | tr '\n' ' ')" = "control md5sums " ] || fail "control files: $(ls "$work/control")"

# Exactly what is shipped: nothing of the build machine or of the tests.
p=".$prefix" l=".$libdir/orvane-desktop"
cat >"$work/expected" <<EOF
$p/bin/orvane-desktop
$l/liborvane_http_curl.so
$l/webkit-extensions/liborvane-navigation.so
$p/share/applications/orvane-desktop.desktop
$p/share/doc/orvane-desktop/changelog.gz
$p/share/doc/orvane-desktop/copyright
$p/share/icons/hicolor/128x128/apps/orvane-desktop.png
$p/share/icons/hicolor/256x256/apps/orvane-desktop.png
$p/share/icons/hicolor/32x32/apps/orvane-desktop.png
$p/share/lintian/overrides/orvane-desktop
$p/share/man/man1/orvane-desktop.1.gz
EOF
dpkg-deb -c "$deb" | awk '{print $NF}' | grep -v '/$' | sort >"$work/files"
sort -o "$work/expected" "$work/expected"
diff "$work/expected" "$work/files" || fail "the package's files differ from the list above (-: missing, +: unexpected)"

root="$work/root"
dpkg-deb -x "$deb" "$root"
program="$root$prefix/bin/orvane-desktop"
launcher="$root$prefix/share/applications/orvane-desktop.desktop"
grep -qx 'Exec=orvane-desktop %u' "$launcher" || fail "launcher Exec"
grep -qx 'MimeType=x-scheme-handler/orvane;' "$launcher" || fail "launcher MimeType"
# Each override says why, in a comment just above it.
awk '/^#/ { reason = 1; next } /^[[:space:]]*$/ { reason = 0; next } { if (!reason) { print; bad = 1 }; reason = 0 }
     END { exit bad }' \
  "$root$prefix/share/lintian/overrides/orvane-desktop" || fail "lintian overrides without a reason (above)"
[ "$(zcat "$root$prefix/share/doc/orvane-desktop/changelog.gz" | sed -n '1s/^orvane-desktop (\([^)]*\)).*/\1/p')" = "$version" ] ||
  fail "the changelog's latest entry is not $version"

# Stripped: no symbol table, no debug information. Hardened: lintian checks
# the rest, not the stack protector.
for f in "$program" "$root$libdir/orvane-desktop/liborvane_http_curl.so" \
         "$root$libdir/orvane-desktop/webkit-extensions/liborvane-navigation.so"; do
  if readelf -SW "$f" | grep -qE '\.symtab|\.debug_'; then fail "not stripped: ${f#"$root"}"; fi
  nm -D --undefined-only "$f" | grep -qw __stack_chk_fail || fail "built without the stack protector: ${f#"$root"}"
done
# The packaged program is the one built.
build_id() { readelf -n "$1" | sed -n 's/^ *Build ID: *//p'; }
[ -n "$(build_id "$program")" ] && [ "$(build_id "$program")" = "$(build_id "$build/src/orvane-desktop")" ] ||
  fail "the packaged program is not the one built"
# Its run path, relative to the program, leads to its HTTP module in the package.
runpath=$(readelf -dW "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
case "$runpath" in '$ORIGIN/'*) ;; *) fail "run path '$runpath' is not relative to the program" ;; esac
module_dir=$(realpath -m "$root$prefix/bin/${runpath#'$ORIGIN/'}")
[ -f "$module_dir/liborvane_http_curl.so" ] || fail "run path '$runpath' does not lead to liborvane_http_curl.so"
# Where it looks for its web-process extension is not in a stripped program's
# text: run_deb.sh starts it and sees the extension loaded.
echo "ok: $(basename "$deb"), $size bytes"
