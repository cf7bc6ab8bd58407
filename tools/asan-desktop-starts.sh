#!/bin/sh
# Starts a client build (an AddressSanitizer desktop build, typically
#   cmake -B build-asan-desk -DORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DORVANE_BUILD_TESTS=OFF
# ) again and again, each time on a display and a session bus of its own,
# first with no tray host on the bus (the tray library falls back to a
# GtkStatusIcon), then with a StatusNotifierWatcher of the tests' own. A start
# counts when the main window maps and a SIGTERM then ends the program with
# status 0 and without a sanitizer report.
#
#   tools/asan-desktop-starts.sh build-asan-desk/src/orvane-desktop [rounds] ["no" | "yes"]
set -u
client=$(realpath "$1")
rounds=${2:-20}
modes=${3:-no yes}  # "no", "yes" or both
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d /tmp/orvane-asan-starts-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The tests' tray host, as a program that keeps the name until stopped.
cat >"$work/watcher.cpp" <<'EOF'
#include <csignal>
#include <unistd.h>
#include "fake_status_notifier_watcher.hpp"
int main() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    orvane::tray_test::FakeStatusNotifierWatcher watcher;
    if (!watcher.ready()) return 1;
    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}
EOF
c++ -std=c++20 -O1 -I"$here/../tests/e2e" "$work/watcher.cpp" -o "$work/watcher" \
    $(pkg-config --cflags --libs gio-2.0) || exit 1

# One start; prints "ok" or what went wrong.
cat >"$work/one.sh" <<'EOF'
#!/bin/sh
client=$1; home=$2; with_watcher=$3; watcher=$4
mkdir -p "$home/home" "$home/config" "$home/data" "$home/cache" "$home/run"
chmod 700 "$home/run"
if [ "$with_watcher" = yes ]; then "$watcher" & wpid=$!; fi
HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
XDG_RUNTIME_DIR="$home/run" ASAN_OPTIONS=detect_leaks=0 "$client" >"$home/out" 2>"$home/err" &
pid=$!
if timeout 180 xdotool search --sync --onlyvisible --pid "$pid" >/dev/null 2>&1; then shown=yes; else shown=no; fi
kill -TERM "$pid" 2>/dev/null
wait "$pid"; status=$?
[ "$with_watcher" = yes ] && { kill -TERM "$wpid"; wait "$wpid"; }
if [ "$shown" = yes ] && [ "$status" = 0 ] && ! grep -q "Sanitizer" "$home/err"; then
    echo ok
else
    echo "shown=$shown status=$status: $(grep -m1 -A3 'ERROR: AddressSanitizer' "$home/err" | tr '\n' ' ')"
fi
EOF
chmod +x "$work/one.sh"

for mode in $modes; do
    good=0
    for i in $(seq 1 "$rounds"); do
        home="$work/run-$mode-$i"
        mkdir -p "$home"
        said=$(xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
            "$work/one.sh" "$client" "$home" "$mode" "$work/watcher" 2>/dev/null | tail -1)
        if [ "$said" = ok ]; then good=$((good + 1)); else echo "watcher=$mode start $i: $said"; fi
    done
    echo "watcher=$mode: $good of $rounds starts"
done
