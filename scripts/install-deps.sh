#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Idempotent: when everything is present it only runs dpkg-query.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build
  libboost-dev libboost-thread-dev libboost-system-dev libboost-filesystem-dev
  libboost-program-options-dev
  liblog4cplus-dev
  libopenblas-dev libnuma-dev
  libcfitsio-dev fitsverify zlib1g-dev
  libprotobuf-dev protobuf-compiler
  libyaml-cpp-dev
  libhowardhinnant-date-dev
  libzmq3-dev cppzmq-dev
  libhiredis-dev redis-server redis-tools
  cyclonedds-dev cyclonedds-tools
  liburiparser-dev libpugixml-dev uuid-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-tidy clang-tidy-19
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The Debian redis-server package starts a system instance; tests run their own.
if command -v systemctl >/dev/null 2>&1; then $SUDO systemctl disable --now redis-server >/dev/null 2>&1 || true; fi
