#!/usr/bin/env bash
# Web-process and UI-process memory per page load, the client beside the bare
# engine, both on a workspace page that reloads itself (see reload_soak.py).
# Needs the e2e client and the bare engine probe (build the default preset).
#   tools/bench/reload-soak.sh [build-dir] [period-s] [loads] [calls,poll,navigate]
# It uses the e2e workspace port (47831): run it alone, or in a network
# namespace of its own (unshare --net, with lo up).
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
period="${2:-15}"
loads="${3:-40}"
calls="${4:-}"
here="$(cd "$(dirname "$0")" && pwd)"

if [ -z "${ORVANE_BENCH_INSIDE:-}" ]; then
  export ORVANE_BENCH_INSIDE=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$build" "$period" "$loads" "$calls"
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
       XDG_CACHE_HOME="$scratch/cache" HOME="$scratch/home"
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"
echo "$(nproc) CPUs, WebKitGTK $(pkg-config --modversion webkit2gtk-4.1 2>/dev/null || echo '?'), load $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$here/reload_soak.py" "$build" "$period" "$loads" $calls
