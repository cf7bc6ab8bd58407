#!/bin/sh
# Builds the Debian package with cpack and checks what a system gets from it.
#   check_deb.sh <build dir> <expected version> <work dir> <install prefix> <libdir>
set -eu
build=$1 version=$2 work=$3 prefix=$4 libdir=$5
case "$libdir" in /*) ;; *) libdir="$prefix/$libdir" ;; esac
ext=".$libdir/orvane-desktop/webkit-extensions/liborvane-navigation.so"
rm -rf "$work" && mkdir -p "$work"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/*.deb)
fail() { echo "FAIL: $*"; exit 1; }

[ "$(basename "$deb")" = "orvane-desktop_${version}_amd64.deb" ] || fail "file name $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Package)" = orvane-desktop ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libwebkit2gtk-4.1-0 libgtk-3-0 libsodium23 libcurl libgl1-mesa-dri pkexec; do
  case "$depends" in *"$dep"*) ;; *) fail "Depends lacks $dep: $depends" ;; esac
done

dpkg-deb -c "$deb" | awk '{print $NF}' > "$work/files"
p=".$prefix"
for f in "$p/bin/orvane-desktop" "$p/share/applications/orvane-desktop.desktop" \
         "$p/share/icons/hicolor/32x32/apps/orvane-desktop.png" \
         "$p/share/icons/hicolor/128x128/apps/orvane-desktop.png" \
         "$p/share/icons/hicolor/256x256/apps/orvane-desktop.png" "$ext" "$p/lib/orvane-desktop/liborvane_http_curl.so"; do
  grep -qx "$f" "$work/files" || fail "missing $f"
done
# Nothing of the build machine's own caches or of the tests.
if grep -v -x -F -e "$p/bin/orvane-desktop" -e "$p/share/applications/orvane-desktop.desktop" -e "$ext" \
     -e "$p/lib/orvane-desktop/liborvane_http_curl.so" "$work/files" |
   grep -v -e "^$p/share/icons/hicolor/" -e '/$' -e "^$p/share/doc/"; then
  fail "unexpected files above"
fi
# The packaged program is the one built, and it runs from where it is installed.
dpkg-deb -x "$deb" "$work/root"
cmp -s "$work/root$prefix/bin/orvane-desktop" "$build/src/orvane-desktop" || fail "the packaged binary differs"
grep -qx 'Exec=orvane-desktop %u' "$work/root$prefix/share/applications/orvane-desktop.desktop" || fail "launcher"
# The program looks for its web-process extension where the package puts it.
grep -qaF "$(dirname "${ext#.}")" "$work/root$prefix/bin/orvane-desktop" || fail "the program looks elsewhere for ${ext#.}"
echo "ok: $(basename "$deb")"
