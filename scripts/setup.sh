#!/usr/bin/env bash
# Installs the Debian packages and npm modules the project needs (only what is missing),
# then configures and builds TOVRIN into build/. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake pkg-config git python3 libgtest-dev
  libgatbcore-dev libhdf5-dev zlib1g-dev libpstreams-dev
  libboost-dev libboost-filesystem-dev libboost-system-dev libboost-regex-dev
  libboost-serialization-dev libboost-graph-dev
  r-base-core r-cran-data.table r-cran-ape
  gemma ncbi-blast+ chromium nodejs npm bcalm
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# nodejs and npm may come from outside Debian (an existing Node.js install is fine).
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    [ "$p" = nodejs ] || [ "$p" = npm ] || filtered+=("$p")
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "[setup] installing Debian packages: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "[setup] these packages are missing; install them with:" >&2
    echo "  sudo apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
fi

if [ -f package.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
    echo "[setup] installing web libraries from package-lock.json"
    npm ci --no-audit --no-fund --loglevel=error
    touch node_modules
  fi
fi

BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
