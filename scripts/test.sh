#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit tests, the
# self-check and the package consumer) in the normal build, then again in an
# address + undefined-behaviour sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
for preset in default sanitize; do
  echo "== ${preset} build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
