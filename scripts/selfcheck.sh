#!/usr/bin/env bash
# Installs what is missing, builds, and runs the self-check program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kivo-runtime-selfcheck
build/default/src/kivo_runtime/selfcheck/kivo-runtime-selfcheck "$@"
