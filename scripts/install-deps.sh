#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the benchmarks need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libqt6sql6-sqlite
  qt6-declarative-dev qt6-positioning-dev qml6-module-qtquick qml6-module-qtquick-shapes qml6-module-qtqml-workerscript
  libgl-dev libgles-dev libegl-dev libgl1-mesa-dri libegl-mesa0 libglx-mesa0
  libglu1-mesa-dev
  rapidjson-dev libboost1.81-dev zlib1g-dev libcurl4-openssl-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth sqlite3 imagemagick python3 proj-bin jq
  qt6-image-formats-plugins fonts-wqy-zenhei locales unicode-data
  gdal-bin libgeos-dev libgeographiclib-dev libsqlite3-dev glslang-tools hershey-fonts-data
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Locales the tests switch to (de_DE.UTF-8 writes a decimal comma).
locales=(de_DE.UTF-8)
missing_locales=()
for l in "${locales[@]}"; do
  # `locale -a` lists de_DE.UTF-8 as de_DE.utf8.
  if ! locale -a 2>/dev/null | grep -qix "${l%%.*}.utf8"; then
    missing_locales+=("$l")
  fi
done

if [ ${#missing_locales[@]} -gt 0 ]; then
  echo "Generating locales: ${missing_locales[*]}"
  for l in "${missing_locales[@]}"; do
    entry="$l ${l#*.}"
    if grep -q "^# *$entry\$" /etc/locale.gen 2>/dev/null; then
      $sudo_cmd sed -i "s/^# *$entry\$/$entry/" /etc/locale.gen
    elif ! grep -q "^$entry\$" /etc/locale.gen 2>/dev/null; then
      echo "$entry" | $sudo_cmd tee -a /etc/locale.gen >/dev/null
    fi
  done
  $sudo_cmd locale-gen
fi
