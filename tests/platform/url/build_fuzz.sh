#!/usr/bin/env bash
# Builds url_fuzz with clang (GCC has no libFuzzer) in build-url-fuzz and, with
# "run", fuzzes for a while from a seed corpus made of corpus.jsonl.
#   tests/platform/url/build_fuzz.sh [run [seconds]]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build="$root/build-url-fuzz"
cmake -S "$root" -B "$build" -G Ninja -DORVANE_BUILD_DESKTOP=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer" >/dev/null
cmake --build "$build" --target url_fuzz -j4
if [ "${1:-}" = run ]; then
  seeds="$build/url_fuzz_seeds"
  mkdir -p "$seeds"
  node -e '
    const fs = require("fs");
    const lines = fs.readFileSync(process.argv[1], "utf8").split("\n").filter((l) => l && !l.startsWith("//"));
    lines.forEach((l, i) => { const c = JSON.parse(l); fs.writeFileSync(`${process.argv[2]}/seed${i}`, c.join("\t")); });
  ' "$root/tests/platform/url/corpus.jsonl" "$seeds"
  "$build/tests/platform/url/url_fuzz" -max_len=4096 -max_total_time="${2:-60}" "$seeds"
fi
