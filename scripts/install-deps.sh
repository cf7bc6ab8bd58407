#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Orvane Desktop needs.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config ccache
  # desktop backend
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libkeybinder-3.0-dev
  libatspi2.0-dev libdbus-1-dev libx11-dev
  libgl1-mesa-dri
  # program libraries
  libsodium-dev libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev libidn2-dev libunistring-dev libasio-dev
  # the Debian package (lintian checks it in its test)
  file lintian
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libssl-dev minisign nodejs dbus-daemon
  xvfb xauth xdotool imagemagick dbus-x11 desktop-file-utils hyperfine clang libclang-rt-14-dev iproute2
  gstreamer1.0-tools
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# nodejs may come from elsewhere than Debian; a working `node` is enough.
if command -v node >/dev/null 2>&1; then
  tmp=()
  for p in "${missing[@]}"; do [ "$p" = nodejs ] || tmp+=("$p"); done
  missing=("${tmp[@]}")
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
