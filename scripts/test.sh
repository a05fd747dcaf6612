#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit tests, the
# self-check and the package consumer) in the normal build, then again in an
# address + undefined-behaviour sanitizer build. The static checks of
# .clang-tidy run over the library sources first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

echo "== static checks"
cmake --preset default >/dev/null
# Library sources only: tests, benchmarks and the self-check are left out.
run-clang-tidy -quiet -p build/default -j "$jobs" \
  '^(?!.*(_test|_benchmark)\.cpp$)(?!.*/selfcheck/).*/src/.*\.cpp$' >build/clang-tidy.log 2>&1 ||
  { cat build/clang-tidy.log; echo "static checks failed"; exit 1; }

for preset in default sanitize; do
  echo "== ${preset} build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

# Concurrent use under ThreadSanitizer: only the concurrency test and the
# self-check are built with it.
echo "== tsan build"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/concurrency/kivo_concurrency_tests
TSAN_OPTIONS=halt_on_error=1 build/tsan/src/kivo_runtime/selfcheck/kivo-runtime-selfcheck

# Every fuzz target for a few seconds from its seed corpus; any finding fails.
echo "== fuzz targets"
scripts/fuzz.sh 5
