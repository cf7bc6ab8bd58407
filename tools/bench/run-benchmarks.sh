#!/usr/bin/env bash
# Runs the benchmarks and prints their figures (build the default preset first).
# The whole-shell figures are judged against the bare engine (one GTK window,
# one web view, the same page at the same size) measured in the same run,
# interleaved, under the same virtual display and session bus.
#   tools/bench/run-benchmarks.sh [build-dir] [runs]
# With ORVANE_BENCH_RELOAD_PERIOD=<seconds> (and ORVANE_BENCH_RELOAD_LOADS),
# it also measures the memory kept per page load (reload_soak.py).
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
runs="${2:-15}"
b="$build/tests"
here="$(cd "$(dirname "$0")" && pwd)"

if [ -z "${ORVANE_BENCH_INSIDE:-}" ]; then
  # One display and one session bus for every measurement.
  export ORVANE_BENCH_INSIDE=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$build" "$runs"
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
       XDG_CACHE_HOME="$scratch/cache"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

echo "== machine"
echo "$(nproc) CPUs, $(free -g | awk '/Mem:/ {print $2}') GiB, $(. /etc/os-release && echo "$PRETTY_NAME"), WebKitGTK $(pkg-config --modversion webkit2gtk-4.1 2>/dev/null || echo '?'), load $(cut -d' ' -f1-3 /proc/loadavg)"
if ls /dev/dri/renderD* >/dev/null 2>&1; then echo "GPU render node present"; else echo "no GPU render node (software rendering)"; fi

# Milliseconds from exec to exit of one run of a command.
time_ms() {
  local s e
  s=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  e=$(date +%s%N)
  echo $(((e - s) / 1000000))
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
p90() { sort -n | awk '{a[NR]=$1} END {i=int(NR*0.9+0.999); if (i<1) i=1; print a[i]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

# Interleaved: client, bare, bare, client, ... so drift hits both alike.
compare() {
  local what="$1" client_cmd="$2" bare_cmd="$3" i
  : >"$scratch/c" && : >"$scratch/b"
  for i in $(seq "$runs"); do
    if ((i % 2)); then
      time_ms $client_cmd >>"$scratch/c"; time_ms $bare_cmd >>"$scratch/b"
    else
      time_ms $bare_cmd >>"$scratch/b"; time_ms $client_cmd >>"$scratch/c"
    fi
  done
  local c bb
  c=$(median <"$scratch/c"); bb=$(median <"$scratch/b")
  printf '%-34s client %6s ms   bare engine %6s ms   ratio %s   (medians of %s)\n' "$what" "$c" "$bb" "$(ratio "$c" "$bb")" "$runs"
}

echo "== start-up, exec to first script and first paint (interleaved)"
for mode in script paint; do
  time_ms "$b/bench/startup_probe" "$mode" >/dev/null; time_ms "$b/bench/bare_engine_probe" "$mode" >/dev/null  # warm
  compare "$mode" "$b/bench/startup_probe $mode" "$b/bench/bare_engine_probe $mode"
done
if [ -z "${WEBKIT_DISABLE_DMABUF_RENDERER+x}" ] && ! ls /dev/dri/renderD* >/dev/null 2>&1; then
  # The bare engine on its defaults: what the client's rendering choice is judged against.
  : >"$scratch/d"
  for i in $(seq "$runs"); do time_ms "$b/bench/bare_engine_probe" paint >>"$scratch/d"; done
  : >"$scratch/c"
  for i in $(seq "$runs"); do time_ms "$b/bench/startup_probe" paint >>"$scratch/c"; done
  d=$(median <"$scratch/d"); c=$(median <"$scratch/c")
  printf '%-34s client %6s ms   bare engine (defaults) %6s ms   ratio %s\n' "paint vs engine defaults" "$c" "$d" "$(ratio "$c" "$d")"
fi

echo "== command bridge round trip (real engine)"
# Runs alternate; each gives a median and a p90 of its 40 batches, and the
# medians of those across runs are compared.
: >"$scratch/cm"; : >"$scratch/cp"; : >"$scratch/bm"; : >"$scratch/bp"
for i in $(seq "$runs"); do
  if "$b/bench/bench_bridge" --benchmark_filter=Median --benchmark_format=json 2>/dev/null >"$scratch/bridge.json"; then
    python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["benchmarks"][0]; print(r["real_time"]); print(r["p90_us"], file=sys.stderr)' \
      "$scratch/bridge.json" >>"$scratch/cm" 2>>"$scratch/cp" || true
  fi
  "$b/bench/bare_engine_probe" bridge 40 2>/dev/null | tr ' ' '\n' | awk 'NF {print $1 * 1000}' >"$scratch/bare_rt" || true
  if [ -s "$scratch/bare_rt" ]; then median <"$scratch/bare_rt" >>"$scratch/bm"; p90 <"$scratch/bare_rt" >>"$scratch/bp"; fi
done
if [ -s "$scratch/cm" ] && [ -s "$scratch/bm" ]; then
  for what in median p90; do
    if [ "$what" = median ]; then c=$(median <"$scratch/cm"); bb=$(median <"$scratch/bm"); else c=$(median <"$scratch/cp"); bb=$(median <"$scratch/bp"); fi
    printf '%-34s client %6.0f µs   bare reply handler %6.0f µs   ratio %s\n' "$what (median of $runs runs)" "$c" "$bb" "$(ratio "$c" "$bb")"
  done
else
  echo "bridge: a run did not report"
fi

echo "== memory at rest (UI process and its web and network processes, RSS)"
# Sum of the RSS of a process and all its descendants, in KiB.
tree_rss() {
  ps -eo pid=,ppid=,rss= | awk -v root="$1" '
    {pp[$1]=$2; rss[$1]=$3}
    END {for (p in pp) {q=p; while (q != "" && q != 0 && q != root) q=pp[q]; if (q == root) t+=rss[p]} print t}'
}
# Starts a command, lets it settle, prints its tree's RSS, stops it.
rss_of() {
  "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep 6
  tree_rss "$pid"
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
}
python3 -m http.server 47831 --bind 127.0.0.1 --directory "$here/idle-workspace" >/dev/null 2>&1 &
server=$!
sleep 0.5
c=$(rss_of "$build/src/orvane-desktop"); bb=$(rss_of "$b/bench/bare_engine_probe" idle)
printf '%-34s client %6s MiB   bare engine %6s MiB   ratio %s\n' "start page" "$((c / 1024))" "$((bb / 1024))" "$(ratio "$c" "$bb")"
if [ -x "$b/e2e/orvane-desktop-e2e" ]; then
  c=$(rss_of "$b/e2e/orvane-desktop-e2e"); bb=$(rss_of "$b/bench/bare_engine_probe" idle "http://127.0.0.1:47831/")
  printf '%-34s client %6s MiB   bare engine %6s MiB   ratio %s\n' "workspace page" "$((c / 1024))" "$((bb / 1024))" "$(ratio "$c" "$bb")"
fi
kill "$server" 2>/dev/null || true

if [ -n "${ORVANE_BENCH_RELOAD_PERIOD:-}" ] && [ -x "$b/e2e/orvane-desktop-e2e" ]; then
  # Minutes long: only when asked (reload-soak.sh runs it alone).
  echo "== memory per page load (reload_soak.py)"
  python3 "$here/reload_soak.py" "$build" "$ORVANE_BENCH_RELOAD_PERIOD" "${ORVANE_BENCH_RELOAD_LOADS:-40}" || true
fi

for bench in "$b/platform/url/bench_url" "$b/context/bench_context" "$b/grants/bench_grants" "$b/updater/bench_updater"; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
done
