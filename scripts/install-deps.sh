#!/usr/bin/env bash
# Installs what building and testing Parvex needs on Debian 12 (run as root).
# Open MPI is for parvex-mpi and its tests alone. Skips apt when every
# package is already there, so repeated runs are quick.
set -euo pipefail
PKGS=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      libprimesieve-dev libcli11-dev qt6-base-dev clang libclang-rt-14-dev clang-format xvfb xauth
      openmpi-bin libopenmpi-dev)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
