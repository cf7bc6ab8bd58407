#!/bin/sh
# Starts the program of the package that check_deb.sh made as an installed
# system would: the package's files laid over <install prefix> in a mount
# namespace of its own (the real system is left as it is), with no network,
# under a virtual display. Checks that the start page shows and that the
# program loaded its web-process extension and its HTTP module from there.
#   run_deb.sh <work dir of check_deb.sh> <install prefix> <libdir>
# Exits 77 (skipped) where no mount namespace can be made.
set -eu
work=$1 prefix=$2 libdir=$3
case "$libdir" in /*) ;; *) libdir="$prefix/$libdir" ;; esac
fail() { echo "FAIL: $*"; exit 1; }

deb=$(ls "$work"/*.deb) || fail "no package in $work: run DebianPackage first"
if ! unshare -m -n true 2>/dev/null; then
  echo "SKIP: no mount and network namespace here (needs root)"
  exit 77
fi
run="$work/run"
rm -rf "$run" && mkdir -p "$run/root" "$run/home"
# Short, as /run/user/<uid> is: the sockets made in it must fit a socket
# address (107 bytes), which a runtime folder deep in a build tree may not.
runtime=$(mktemp -d /tmp/orvane-deb-run.XXXXXX)
trap 'rm -rf "$runtime"' EXIT
dpkg-deb -x "$deb" "$run/root"

# Inside the namespaces, under the display.
cat >"$run/inside.sh" <<'EOF'
set -eu
prefix=$1 libdir=$2 run=$3
program="$prefix/bin/orvane-desktop"
module="$libdir/orvane-desktop/liborvane_http_curl.so"
extension="$libdir/orvane-desktop/webkit-extensions/liborvane-navigation.so"
fail() { echo "FAIL: $*"; [ -z "${pid:-}" ] || kill "$pid" 2>/dev/null || true; exit 1; }
# Bounded wait: until <seconds> <command...>
until_true() {
  limit=$(( $(date +%s) + $1 )); shift
  until "$@"; do
    kill -0 "$pid" 2>/dev/null || fail "the program ended: $(cat "$run/stderr")"
    [ "$(date +%s)" -lt "$limit" ] || return 1
    sleep 0.2
  done
}
# The processes under <pid>, itself included (the web processes run under the program).
descendants() {
  for stat in /proc/[0-9]*/stat; do
    p=${stat#/proc/}; p=${p%/stat}
    ppid=$(sed 's/.*) [A-Za-z] \([0-9]*\).*/\1/' "$stat" 2>/dev/null) && echo "$p $ppid"
  done | awk -v root="$1" '{ parent[$1] = $2 } END {
    for (p in parent) { q = p; while (q != root && q in parent) q = parent[q]; if (q == root) print p } }'
}
maps_any() { for p in $(descendants "$pid"); do grep -qF "$1" "/proc/$p/maps" 2>/dev/null && return 0; done; return 1; }
window() { xdotool search --onlyvisible --name '^Orvane$' >/dev/null 2>&1; }
# The page below the window's menu bar is not one flat colour.
page_painted() {
  id=$(timeout 10 xdotool search --onlyvisible --name '^Orvane$' | head -n 1) &&
    timeout 10 import -window "$id" "$run/start-page.png" 2>/dev/null &&
    [ "$(timeout 10 convert "$run/start-page.png" -gravity south -crop 100%x90%+0+0 +repage \
          -format '%[fx:standard_deviation>0.01]' info:)" = 1 ]
}

# What a restart asks of an installed update: a real start's checks pass
# where the package puts its files.
"$program" --check-start 2>"$run/check-start.stderr" ||
  fail "--check-start: $(cat "$run/check-start.stderr")"
"$program" 2>"$run/stderr" &
pid=$!
until_true 60 window || fail "no window 'Orvane'"
until_true 30 page_painted || fail "the window shows no page"
until_true 30 maps_any "$extension" || fail "no web process loaded $extension"
# The update service loads the module at its first check, a few seconds in.
until_true 60 grep -qF "$module" "/proc/$pid/maps" || fail "the program did not load $module"
kill "$pid"
wait "$pid" || true
echo "ok: $program started from the package"
EOF

unshare -m -n sh -c '
  set -eu
  prefix=$1 libdir=$2 run=$3 runtime=$4
  mount --make-rprivate /
  mount -t overlay overlay -o "lowerdir=$run/root$prefix:$prefix" "$prefix"
  HOME="$run/home" XDG_CONFIG_HOME="$run/home/.config" XDG_RUNTIME_DIR="$runtime" \
    xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- sh "$run/inside.sh" "$prefix" "$libdir" "$run"
' sh "$prefix" "$libdir" "$run" "$runtime"
