#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target from its seed corpus in
# fuzz/corpus/<target>/ for SECONDS each (default 600), one after another at
# low priority. New inputs go to build/fuzz/corpus/<target>/, findings to
# build/fuzz/findings/. Prints per target the executions, the coverage
# (libFuzzer's final cov: and ft:) and the findings; exits 1 when any target
# found something.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

if (($# > 0)); then
  targets=("$@")
else
  targets=()
  for source in fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

mkdir -p build/fuzz/findings build/fuzz/logs
failed=0
printf '%-22s %12s %8s %8s %s\n' target executions cov ft findings
for target in "${targets[@]}"; do
  work=build/fuzz/corpus/$target
  log=build/fuzz/logs/$target.log
  mkdir -p "$work" "fuzz/corpus/$target"
  count_findings() { find build/fuzz/findings -name "$target-*" | wc -l; }
  before=$(count_findings)
  status=0
  nice -n 10 "build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="build/fuzz/findings/$target-" "$work" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  coverage=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$coverage")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$coverage")
  findings=$(($(count_findings) - before))
  if ((status != 0)) && ((findings == 0)); then findings=1; fi
  printf '%-22s %12s %8s %8s %s\n' "$target" "${executions:-?}" "${cov:-?}" "${ft:-?}" "$findings"
  if ((findings > 0)); then
    failed=1
    grep -E 'ERROR|property broken|runtime error|SUMMARY' "$log" | head -5 | sed 's/^/    /'
    echo "    log: $log"
  fi
done
exit "$failed"
