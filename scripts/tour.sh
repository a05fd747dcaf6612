#!/usr/bin/env bash
# Installs what is missing, builds the `kivo` command and runs its tour: the
# whole-card example program through every command, results in kivo-tour/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kivo
build/default/src/kivo_cli/kivo tour "$@"
