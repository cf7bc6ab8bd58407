#!/usr/bin/env bash
# Runs the benchmarks and prints their figures (build the default preset first).
# The whole-shell ones need a display: they run under xvfb-run.
set -euo pipefail
build="${1:-build}"
b="$build/tests"

echo "== start-up (whole process, warm, under Xvfb)"
# A desktop session always has a session bus: run under one, as the client would.
XDG_RUNTIME_DIR="$(mktemp -d)" xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  hyperfine --warmup 3 --runs 20 --style basic \
  "$b/bench/startup_probe script" "$b/bench/startup_probe paint"

echo "== command bridge round trip (real engine)"
xvfb-run -a "$b/bench/bench_bridge"

for bench in "$b/platform/url/bench_url" "$b/context/bench_context" "$b/grants/bench_grants" "$b/updater/bench_updater"; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
done
