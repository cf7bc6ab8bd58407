#!/usr/bin/env bash
# Regenerates the application icons: an "O" ring in the accent colour on a
# transparent background. Needs ImageMagick's `convert` and python3.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

convert -size 1024x1024 xc:none -fill none -stroke '#e8633f' -strokewidth 176 \
  -draw "circle 512,512 512,152" "$tmp/master.png"

render() { convert "$tmp/master.png" -filter Lanczos -resize "$1x$1" -strip "PNG32:$2"; }
render 32 32x32.png
render 128 128x128.png
render 256 128x128@2x.png
for s in 16 24 32 48 64 128 256 512; do render "$s" "$tmp/$s.png"; done

# Windows icon group: 16, 24, 32, 48, 64 and 256 pixels, 32-bit.
convert "$tmp/16.png" "$tmp/24.png" "$tmp/32.png" "$tmp/48.png" "$tmp/64.png" "$tmp/256.png" icon.ico

# macOS icon container: PNG entries, big-endian lengths.
python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
entries = [(b"ic11", 32), (b"ic12", 64), (b"ic07", 128), (b"ic13", 256), (b"ic08", 256), (b"ic09", 512)]
body = b""
for kind, size in entries:
    data = open(f"{tmp}/{size}.png", "rb").read()
    body += kind + struct.pack(">I", len(data) + 8) + data
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
