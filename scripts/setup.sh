#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need,
# and the browser tests' npm packages as tests/browser/package-lock.json pins
# them. Does nothing when everything is already present.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang clang-tidy libclang-rt-dev
  libfmt-dev doctest-dev libbenchmark-dev libhwy-dev
  nlohmann-json3-dev libcli11-dev python3 python3-numpy python3-cbor2 python3-pandas chromium
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} > 0)); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then
    sudo_cmd=(sudo)
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser tests drive Debian's chromium; npm installs no browser of its own.
browser_tests="$(dirname "$0")/../tests/browser"
if [[ ! -d $browser_tests/node_modules || $browser_tests/package-lock.json -nt $browser_tests/node_modules ]]; then
  echo "installing: npm packages of tests/browser"
  npm ci --prefix "$browser_tests" --no-audit --no-fund --loglevel=error
  touch "$browser_tests/node_modules"
fi
