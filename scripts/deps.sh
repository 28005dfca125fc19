#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, only those missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libasio-dev libssl-dev libcurl4-openssl-dev libsqlite3-dev libjsoncpp-dev
  libcpp-httplib-dev zlib1g-dev curl
  libsimdjson-dev
  libtinyxml-dev libminizip-dev liblog4cplus-dev
  libgtk-3-dev xvfb xauth fonts-wqy-microhei openbox
  librsvg2-bin imagemagick
  libwebkit2gtk-4.1-dev
  dbus-daemon
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
