#!/usr/bin/env bash
# End-to-end checks of the `kivo` command on a small example program. Each
# case is its own CTest test: kivo_cli_test.sh KIVO WORKDIR CASE.
set -uo pipefail
kivo=$1
work=$2
case_name=$3
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

fail() { echo "FAILED: $*" >&2; exit 1; }

# Runs kivo with the given arguments and checks its exit status.
expect_status() {
  local expected=$1; shift
  "$kivo" "$@" >out.txt 2>err.txt
  local status=$?
  [[ $status -eq $expected ]] || { cat out.txt err.txt >&2; fail "kivo $* exited $status, expected $expected"; }
}

# Checks that stderr holds exactly the line "kivo: " and the given text.
expect_error() {
  grep -qxF -- "kivo: $1" err.txt || { cat err.txt >&2; fail "expected the error line 'kivo: $1'"; }
}

# Checks that nothing was printed on stdout: a command that fails reports no
# result.
expect_no_result() {
  [[ ! -s out.txt ]] || { cat out.txt >&2; fail "a failed command printed a result"; }
}

small_example() {
  expect_status 0 example --tiles 6 --layers 3 --seed 7 -o program.json --host-result host.bin --granularity step
}

case $case_name in
run_makes_the_host_result_of_any_stored_program)
  # A stored program's run is the example's own run with the same seeds and
  # change, byte for byte, whatever form the program is stored in.
  expect_status 0 example --tiles 6 --layers 3 --seed 7 -o program.json --host-result example.bin --granularity step \
    --run-seed 8 --slower-kernel gemm_f16_acc --slowdown 2
  expect_status 0 run program.json --host-result run.bin --granularity step --run-seed 8 --slower-kernel gemm_f16_acc \
    --slowdown 2
  cmp -s example.bin run.bin || fail "kivo run made another host result than the example's run"
  grep -q "^host result  .* at step granularity, run seed 8, gemm_f16_acc 2 times as slow$" out.txt ||
    fail "kivo run does not say what it wrote"
  expect_status 0 example --tiles 6 --layers 3 -o program.cbor --host-result example.bin --slower-tile 2 --slowdown 1.5
  expect_status 0 run program.cbor --host-result run.bin --slower-tile 2 --slowdown 1.5 --jobs 1
  cmp -s example.bin run.bin || fail "kivo run with the default seed and granularity differs from the example's run"
  # The program's stored layout runs as the program does, without building it again.
  expect_status 0 profile layout program.cbor --granularity phase -o layout.cbor
  expect_status 0 run layout.cbor --host-result from-layout.bin --slower-tile 2 --slowdown 1.5
  cmp -s example.bin from-layout.bin || fail "kivo run of the program's layout differs from the example's run"
  grep -q "^host result  .* at the layout's granularity, run seed 1, physical tile 2 1.5 times as slow$" out.txt ||
    fail "kivo run of a layout does not say what it wrote"
  expect_status 2 run layout.cbor --host-result from-layout.bin --granularity step
  expect_error "--granularity: layout.cbor is a profile layout, made at a granularity of its own: give --granularity with a program"
  expect_status 1 run nothere.cbor --host-result run.bin
  expect_error "nothere.cbor: cannot open: No such file or directory"
  expect_status 2 run program.cbor
  expect_error "--host-result is required"
  ;;
what_if_predicts_the_run_a_change_makes)
  # The prediction of a change from a base run is the run that makes the
  # same change with the same seeds, at both granularities; with nothing
  # named, every kernel and tile is ranked.
  for granularity in step phase; do
    expect_status 0 example --tiles 6 --layers 3 --seed 7 -o program.json --host-result base.bin --granularity $granularity
    expect_status 0 example --tiles 6 --layers 3 --seed 7 -o program.json --host-result faster.bin \
      --granularity $granularity --slower-kernel gemm_f16_acc --slowdown 0.8
    expect_status 0 profile layout program.json --granularity $granularity -o layout.cbor
    expect_status 0 profile decode layout.cbor base.bin --clock-hz 1850000000 -o base.cbor
    expect_status 0 profile decode layout.cbor faster.bin --clock-hz 1850000000 -o faster.cbor
    expect_status 0 profile summary faster.cbor
    real=$(sed -n 's/^run  *\([0-9]*\) cycles.*/\1/p' out.txt)
    expect_status 0 profile what-if base.cbor --kernel gemm_f16_acc --factor 0.8 -o what-if.json
    grep -q "^run  .* -> $real cycles" out.txt || { cat out.txt >&2; fail "the prediction is not the run ($real) at $granularity"; }
    python3 - "$real" <<'PY' || fail "what-if.json does not hold the prediction"
import json, sys
f = json.load(open("what-if.json"))
assert f["run"]["predicted"] == int(sys.argv[1]), f["run"]
assert f["change"] == {"kernels": ["gemm_f16_acc"], "tiles": []}
for side in ("before", "after"):
    path = f["criticalPath"][side]
    assert path["leadIn"] + path["between"] + sum(w["cycles"] for w in path["works"]) == path["run"], side
assert f["criticalPath"]["after"]["run"] == f["run"]["predicted"]
PY
  done
  expect_status 0 profile what-if base.cbor -o ranking.json --top 2
  grep -q "^causal profile" out.txt || fail "what-if with nothing named printed no ranking"
  python3 - <<'PY' || fail "the ranking is not every kernel and tile, the largest gain first"
import json
f = json.load(open("ranking.json"))
gains = [g["gain"] for g in f["ranking"]["kernels"]]
assert gains == sorted(gains, reverse=True) and len(f["ranking"]["tiles"]) == 6, f["ranking"]
assert f["run"]["base"] == f["run"]["predicted"] and f["factor"] == 0.9
PY
  expect_status 2 profile what-if base.cbor --factor 0.05
  expect_error "--factor: 0.05 is outside 0.1 to 100 (0.8 is 20 % faster, 1.25 a quarter slower)"
  expect_status 1 profile what-if base.cbor --kernel gemm_f16
  expect_error "base.cbor: no step runs kernel \"gemm_f16\""
  expect_status 1 profile what-if base.cbor --tile 9999
  expect_error "base.cbor: the report has no physical tile 9999"
  expect_status 2 profile what-if base.cbor -o what-if.txt
  expect_error "what-if.txt: the figures are written as JSON: name it .json"
  ;;
example_runs_of_one_program)
  # Another run seed: the same program, another host result; a known
  # change: the named kernel's calls take the factor's times their cycles,
  # and the rest of the run waits for them at the rendezvous.
  small_example
  cp program.json first.json
  expect_status 0 example --tiles 6 --layers 3 --seed 7 -o program.json --host-result again.bin --granularity step --run-seed 8
  cmp -s first.json program.json || fail "another run seed changed the program"
  ! cmp -s host.bin again.bin || fail "another run seed gave the same host result"
  expect_status 0 example --tiles 6 --layers 3 --seed 7 -o program.json --host-result slower.bin --granularity step \
    --slower-kernel gemm_f16_acc --slowdown 2
  grep -q "gemm_f16_acc 2 times as slow" out.txt || fail "the summary does not name the known change"
  expect_status 0 profile layout program.json --granularity step -o layout.json
  expect_status 0 profile decode layout.json host.bin --clock-hz 1850000000 -o before.json
  expect_status 0 profile decode layout.json slower.bin --clock-hz 1850000000 -o after.json
  python3 - <<'PY' || fail "the known change is not what it says"
import json
before = json.load(open("before.json"))
after = json.load(open("after.json"))
cycles = lambda s: (s["end_cycle"] - s["start_cycle"]) % 2**32
for tb, ta in zip(before["tiles"], after["tiles"]):
    for sb, sa in zip(tb["samples"], ta["samples"]):
        if sb["step"]["kernel"] == "gemm_f16_acc":
            assert cycles(sa) == 2 * cycles(sb), (sb["step"]["operation"], cycles(sb), cycles(sa))
        elif sb["step"]["kind"] == "Compute":
            assert cycles(sa) == cycles(sb)
PY
  # The compare of a run with itself shows no change; of the slowed run,
  # names the slowed kernel's steps among those that changed, and a tile
  # slowed alone first among the tiles.
  expect_status 0 profile compare before.json before.json --top 3
  grep -q "^run .* (+0 cycles, x1.000)$" out.txt || fail "a run compared with itself changed"
  ! grep -qE " [+-][1-9][0-9]* +[0-9.]+  (yes|no)$" out.txt || fail "a run compared with itself has steps that changed"
  expect_status 0 profile compare before.json after.json --top 1000
  grep -q "gemm_f16_acc\|GEMM" out.txt || fail "the compare does not name the slowed kernel's steps"
  expect_status 0 example --tiles 6 --layers 3 --seed 7 -o program.json --host-result tile.bin --granularity step \
    --slower-tile 64 --slowdown 3
  expect_status 0 profile decode layout.json tile.bin --clock-hz 1850000000 -o tile.json
  expect_status 0 profile compare before.json tile.json
  grep -q "^tiles changed     physical tile 64 " out.txt || fail "the compare does not name the slowed tile first"
  # Every figure for scripts: the groups' totals add up to every sample's
  # cycles of each run, worked out here from the reports.
  expect_status 0 profile compare before.json after.json -o compare.json
  python3 - <<'PY' || fail "compare.json does not hold the runs' cycles"
import json
c = json.load(open("compare.json"))
total = lambda r: sum((s["end_cycle"] - s["start_cycle"]) % 2**32 for t in json.load(open(r))["tiles"] for s in t["samples"])
assert c["sameProgram"] and not c["onlyBefore"] and not c["onlyAfter"]
assert sum(g["total"][0] for g in c["groups"]) == total("before.json")
assert sum(g["total"][1] for g in c["groups"]) == total("after.json")
PY
  expect_status 0 profile compare before.json after.json -o compare.html
  grep -q "^compare page      [0-9]* bytes: " out.txt || fail "the compare does not say it wrote its page"
  expect_status 2 profile compare before.json after.json -o compare.txt
  expect_error "compare.txt: a comparison is written as figures (.json) or as a page (.html): name it so"
  expect_status 1 profile compare before.json missing.json
  expect_status 2 profile compare before.json
  expect_status 2 example --tiles 6 -o x.json --host-result x.bin --slowdown 0
  expect_error "--slowdown: Value 0 not in range 0.1 to 100"
  expect_status 2 example --tiles 6 -o x.json --run-seed 3
  expect_error "--run-seed requires --host-result"
  ;;
every_subcommand_succeeds_and_writes_readable_output)
  small_example
  grep -q '"format": "kivo-program"' program.json || fail "program.json is not a program document"
  expect_status 0 example --tiles 6 --layers 3 --seed 7 -o program.cbor
  expect_status 0 place program.json -o placement.json
  expect_status 0 place program.cbor -o placement.cbor
  expect_status 0 templates program.json -o templates.json
  expect_status 0 memory program.json -o memory.cbor
  expect_status 0 profile layout program.json --granularity step -o layout.json
  expect_status 0 profile decode layout.json host.bin --clock-hz 1850000000 -o report.json
  grep -q "samples" out.txt || fail "profile decode printed no summary"
  for file in placement.json templates.json layout.json report.json; do
    python3 -c "import json,sys; json.load(open(sys.argv[1]))" "$file" || fail "$file is not valid JSON"
  done
  # The same program in both encodings gives the same placement.
  expect_status 0 place program.cbor -o placement-again.json
  cmp -s placement.json placement-again.json || fail "placement differs between encodings of the program"
  python3 -c "
import struct
values = [0.1, -0.1, 1000.0, 3.0, -7.5, 0.0, 2.5e-3]
open('w.f32','wb').write(struct.pack('<%df' % len(values), *values))"
  expect_status 0 f143 scale w.f32 --block 4 -o w.scales
  [[ $(stat -c %s w.scales) -eq 2 ]] || fail "two blocks need two scales"
  expect_status 0 f143 encode w.f32 --block 4 -o w.f143
  [[ $(stat -c %s w.f143) -eq 7 && -f w.f143.scales ]] || fail "encode wrote the wrong files"
  expect_status 0 f143 decode w.f143 --block 4 -o back.f32
  [[ $(stat -c %s back.f32) -eq 28 ]] || fail "decode wrote the wrong size"
  expect_status 0 tour -o tour --tiles 4 --layers 2 --quiet
  for file in program.cbor placement.json templates.cbor memory.cbor map.html timeline.html layout.cbor report.cbor trace.json \
              slower-result.bin slower-report.cbor compare.html \
              host-result.bin \
              weights.f32 weights.f143 weights.f143.scales weights.decoded.f32; do
    [[ -s tour/$file ]] || fail "the tour wrote no $file"
  done
  ;;
help_on_every_subcommand)
  for command in "" example place templates memory "memory map" "memory compare" profile "profile layout" "profile decode" \
                 "profile trace" "profile summary" "profile compare" "profile page" f143 "f143 scale" "f143 encode" "f143 decode" tour; do
    # shellcheck disable=SC2086
    expect_status 0 $command --help
    grep -q "Usage" out.txt || fail "kivo $command --help printed no usage"
  done
  ;;
jobs_do_not_change_results)
  expect_status 0 example --tiles 9 --layers 3 -o program.cbor
  for command in place templates memory; do
    expect_status 0 $command program.cbor --jobs 1 -o $command-1.cbor
    mv out.txt $command-1.txt
    expect_status 0 $command program.cbor --jobs 2 --quiet -o $command-2.cbor
    cmp -s $command-1.cbor $command-2.cbor || fail "$command differs between --jobs 1 and --jobs 2"
    cmp -s $command-1.txt out.txt || fail "the summary of $command differs between --jobs 1 and --jobs 2"
  done
  expect_status 0 profile layout program.cbor --granularity phase --jobs 1 -o layout-1.json
  expect_status 0 profile layout program.cbor --granularity phase --jobs 2 -o layout-2.json
  cmp -s layout-1.json layout-2.json || fail "profile layout differs between --jobs 1 and --jobs 2"
  expect_status 0 memory map program.cbor --jobs 1 -o map-1.html
  expect_status 0 memory map program.cbor --jobs 2 --quiet -o map-2.html
  cmp -s map-1.html map-2.html || fail "memory map differs between --jobs 1 and --jobs 2"
  ;;
card_wide_commands_take_the_same_run_settings)
  # Every command over a whole program or report takes --quiet; those that
  # run work per tile also take --jobs. f143 works on plain files: neither.
  small_example
  expect_status 0 profile layout program.json --granularity step -o layout.json --jobs 1 --quiet
  for command in "place program.json" "templates program.json" "memory program.json" \
                 "memory map program.json -o map.html" "profile layout program.json --granularity step" \
                 "example --tiles 2 --layers 1 -o small.json --host-result small.bin"; do
    # shellcheck disable=SC2086
    expect_status 0 $command --jobs 2 --quiet
  done
  expect_status 0 profile decode layout.json host.bin --clock-hz 1850000000 -o report.cbor --quiet
  for command in "profile summary report.cbor" "profile trace report.cbor -o trace.json" \
                 "profile page report.cbor -o timeline.html"; do
    # shellcheck disable=SC2086
    expect_status 0 $command --quiet
    # shellcheck disable=SC2086
    expect_status 2 $command --jobs 2
    expect_error "The following arguments were not expected: 2 --jobs"
  done
  python3 -c "open('v.f32', 'wb').write(bytes(64))"
  expect_status 2 f143 encode v.f32 -o v.f143 --quiet
  # Commands that read a program take the limit on how far it may grow.
  expect_status 0 example --tiles 2 --layers 1 -o small.cbor
  for command in "place small.cbor" "templates small.cbor" "memory small.cbor" \
                 "memory map small.cbor -o map.html" "profile layout small.cbor --granularity phase"; do
    # shellcheck disable=SC2086
    expect_status 0 $command --max-expansion 8
    # shellcheck disable=SC2086
    expect_status 2 $command --max-expansion 0
  done
  expect_status 2 profile decode layout.json host.bin --clock-hz 1 -o r.json --max-expansion 8
  ;;
tour_prints_the_commands_it_runs)
  # Every line the tour prints is a command line that, run again by a shell,
  # gives the very same files: what is printed is what ran. The folder's
  # name needs quoting.
  expect_status 0 tour -o "a tour" --tiles 4 --layers 2 --seed 5 --jobs 2 --quiet
  cp -r "a tour" first
  grep '^\$ kivo ' out.txt | cut -c 8- >lines.txt
  [[ $(wc -l <lines.txt) -eq 17 ]] || { cat out.txt >&2; fail "the tour did not print its 17 commands"; }
  grep -q "^\$ kivo example --tiles 4 --layers 2 --seed 5 -o 'a tour/program.cbor' .* --jobs 2 --quiet$" out.txt ||
    fail "the tour did not print its settings and quoted paths"
  while IFS= read -r line; do
    eval "\"\$kivo\" $line" >/dev/null 2>err.txt || { cat err.txt >&2; fail "the printed line failed: $line"; }
  done <lines.txt
  diff -r first "a tour" >&2 || fail "the printed lines wrote other files than the tour"
  ;;
bad_files_and_usage_errors)
  expect_status 1 place missing.json
  expect_error "missing.json: cannot open: No such file or directory"
  small_example
  head -c 500 program.json >truncated.json
  expect_status 1 place truncated.json -o placement.json
  expect_error "truncated.json: malformed JSON at byte 501: syntax error while parsing array - unexpected end of input; expected ']'"
  [[ ! -e placement.json ]] || fail "a failed command wrote its result file"
  sed 's/"version": 1/"version": 99/' program.json >future.json
  expect_status 1 templates future.json
  expect_error "future.json: unsupported kivo-program version 99 (this build reads versions 1 to 3)"
  expect_status 1 profile decode program.json host.bin --clock-hz 1
  expect_error "program.json: is a kivo-program document, expected kivo-profile-layout"
  expect_status 0 profile layout program.json --granularity step -o layout.json
  head -c 10 host.bin >short.bin
  expect_status 1 profile decode layout.json short.bin --clock-hz 1
  expect_error "short.bin: profile tile range exceeds host result"
  # A report at 0 Hz could be neither traced nor paged: refused at once.
  expect_status 2 profile decode layout.json host.bin --clock-hz 0 -o zero.json
  expect_error "--clock-hz: 0 Hz cannot turn cycles into time; give the device's clock in hertz"
  expect_no_result
  [[ ! -e zero.json ]] || fail "a refused decode wrote a report"
  expect_status 2 place
  expect_error "PROGRAM is required"
  expect_status 2 frobnicate
  expect_error "A subcommand is required"
  expect_status 2 memory
  expect_error "memory: PROGRAM is required"
  expect_status 2 profile layout program.json --granularity sometimes
  expect_error "--granularity: sometimes not in {graph,phase,step}"
  expect_status 2 place program.json -o placement.txt
  expect_error "placement.txt: cannot tell the format from the file name: name it .json or .cbor, or give --format json|binary"
  expect_status 2 example --tiles 0 -o x.json
  expect_error "--tiles: Value 0 not in range 1 to 1472"
  expect_status 2 example --layers 513 -o x.json
  expect_error "--layers: Value 513 not in range 1 to 512"
  expect_status 2 example --tiles 4 -o x.json --granularity step
  expect_error "--granularity requires --host-result"
  expect_status 2 f143 encode w.f32 --block 0 -o w.f143
  expect_error "--block: Value 0 not in range 1 to 1073741824"
  printf 'abc' >ragged.f32
  expect_status 1 f143 encode ragged.f32 -o r.f143
  expect_error "ragged.f32: 3 bytes is not a whole number of f32 values"
  ;;
failing_tiles_are_named_and_no_file_is_written)
  expect_status 0 example --tiles 3 --layers 2 -o program.json
  # Give tiles 1 and 2 a static data object larger than tile memory.
  python3 - <<'PY'
import json
doc = json.load(open('program.json'))
for tile in (1, 2):
    doc['tile_inputs'][tile]['data_objects'].append({'start': 0, 'end': 0x200000})
json.dump(doc, open('broken.json', 'w'))
PY
  expect_status 1 place broken.json -o placement.json
  expect_error "tile 1: no tile-memory gap can hold a 2097152-byte static data object on tile 1: 441736 free bytes, 310240-byte largest gap"
  expect_error "tile 2: no tile-memory gap can hold a 2097152-byte static data object on tile 2: 434568 free bytes, 310240-byte largest gap"
  grep -q "tile 0:" err.txt && fail "tile 0 did not fail"
  [[ ! -e placement.json ]] || fail "a failed placement wrote its result file"
  ;;
interrupted_writes_leave_the_old_file_and_no_temporary)
  # A file-size limit stops each write part-way (SIGXFSZ ignored, so the
  # write fails with EFBIG): the target keeps its old content, no temporary
  # is left beside it, and kivo says which file it could not write.
  limited() { (trap '' XFSZ; ulimit -f 64; "$kivo" "$@" >out.txt 2>err.txt); }
  no_temporary() {
    local left
    left=$(ls -a | grep -F '.tmp' || true)
    [[ -z $left ]] || fail "temporaries left behind: $left"
  }
  # The store's writer: a stored program far beyond 64 KiB over a good one.
  expect_status 0 example --tiles 2 --layers 1 -o big.cbor
  cp big.cbor old.cbor
  limited example --tiles 64 -o big.cbor
  status=$?
  [[ $status -eq 1 ]] || { cat err.txt >&2; fail "an interrupted program write exited $status"; }
  expect_error "big.cbor: cannot write: File too large"
  cmp -s big.cbor old.cbor || fail "an interrupted program write changed the old file"
  no_temporary
  # A fresh target: nothing at all is left.
  limited example --tiles 64 -o fresh.json
  [[ $? -eq 1 && ! -e fresh.json ]] || fail "an interrupted fresh write left a file"
  no_temporary
  # The raw file writer: f143 decode of 100000 values writes 400000 bytes.
  python3 -c "open('w.f32', 'wb').write(bytes(range(256)) * 1562 + bytes(128))"
  expect_status 0 f143 encode w.f32 --block 64 -o w.f143
  printf 'old values' >back.f32
  limited f143 decode w.f143 --block 64 -o back.f32
  status=$?
  [[ $status -eq 1 ]] || { cat err.txt >&2; fail "an interrupted raw write exited $status"; }
  expect_error "back.f32: cannot write: File too large"
  [[ $(cat back.f32) == "old values" ]] || fail "an interrupted raw write changed the old file"
  no_temporary
  # Encoding writes the bytes and the scales beside them, both or neither:
  # the bytes stop at the limit, and the small scales file stays as it was.
  printf 'old scales' >w2.f143.scales
  limited f143 encode w.f32 --block 64 -o w2.f143
  status=$?
  [[ $status -eq 1 ]] || { cat err.txt >&2; fail "an interrupted encode exited $status"; }
  expect_error "w2.f143: cannot write: File too large"
  expect_no_result
  [[ $(cat w2.f143.scales) == "old scales" && ! -e w2.f143 ]] || fail "an interrupted encode wrote one of its files"
  no_temporary
  # Without the limit the same commands replace the files whole.
  expect_status 0 f143 decode w.f143 --block 64 -o back.f32
  [[ $(stat -c %s back.f32) -eq 400000 ]] || fail "the full write has the wrong size"
  ;;
trace_and_summary)
  small_example
  expect_status 0 profile layout program.json --granularity step -o layout.json
  expect_status 0 profile decode layout.json host.bin --clock-hz 1850000000 -o report.cbor
  # Its help names each part it prints: the report's header, where the card
  # waits, the steps and the kernels.
  expect_status 0 profile summary --help
  for part in "report's header" "where the card waits" "step" "kernel"; do
    grep -q "$part" out.txt || fail "the help of profile summary does not name its $part"
  done
  expect_status 0 profile summary report.cbor --top 5
  grep -q "slowest tiles" out.txt || fail "profile summary printed no statistics"
  # The card's waiting first: the run, the tile time by kind, the waiting.
  for line in "run  " "tile time  " "waiting  "; do
    grep -q "^$line" out.txt || fail "profile summary does not say the card's '$line'"
  done
  [[ $(sed -n '/ kind  *step /,/^kernels across phases$/p' out.txt | grep -c "Compute\|Exchange\|Synchronization\|Idle") -eq 5 ]] ||
    fail "profile summary did not show 5 steps"
  # At step granularity a tile has several samples of one step: each row
  # counts the 6 tiles at most and names each of its slowest tiles once. A
  # compute step names its kernel, the others "-".
  python3 - <<'PY' || fail "profile summary counted samples as tiles"
import re
lines = open('out.txt').read().split('\n')
rows = [re.match(r' *\d+ +\d+  (\w+) +.*? (\S+) +(\d+) +\d+ +\d+ +\d+  (.*)$', line) for line in lines if re.match(r' *\d+ +\d+  [A-Z]', line)]
assert len(rows) == 5
for row in rows:
    tiles = [entry.split(' ')[0] for entry in row.group(4).split(', ')]
    assert int(row.group(3)) <= 6 and len(tiles) == len(set(tiles)), row.group(0)
    assert (row.group(2) != '-') == (row.group(1) == 'Compute'), row.group(0)
# Then the kinds of work across phases, --top of them, each with its slowest sample.
kernels = lines[lines.index('kernels across phases') + 2:]
kernels = [line for line in kernels if line]
assert len(kernels) == 5 and all(re.search(r' \d+ in phase \d+ epoch \d+ \(\d+\)(; \d+ samples tie at \d+)?$', line) for line in kernels), kernels
PY
  expect_status 2 profile trace report.cbor -o trace.CBOR
  expect_error "trace.CBOR: a trace is written as JSON: name it .json"
  expect_status 0 profile trace report.cbor -o trace.json
  python3 - <<'PY' || fail "trace.json is not a trace of every sample"
import json
trace = json.load(open('trace.json'))
events = [e for e in trace['traceEvents'] if e['ph'] == 'X']
names = {e['args']['name'] for e in trace['traceEvents'] if e['name'] == 'thread_name'}
assert trace['displayTimeUnit'] == 'ns'
assert len(names) == 6 and 'tile 0 (logical 0)' in names, names
assert len(events) > 6 and min(e['ts'] for e in events) == 0
PY
  expect_status 0 profile trace report.cbor --tiles 0-2 --phases 0:10 -o part.json
  python3 -c "
import json
events = [e for e in json.load(open('part.json'))['traceEvents'] if e['ph'] == 'X']
assert events and all(e['tid'] <= 2 and e['args']['phase'] < 10 for e in events)" || fail "the selection was not kept"
  expect_status 2 profile trace report.cbor --tiles 3-1 -o bad.json
  expect_error "tile list 3-1: range 3-1 runs backwards"
  # A selection that keeps nothing of the report is refused, naming what the
  # report has, and writes no file.
  expect_status 2 profile trace report.cbor --tiles 5000 -o none.json
  expect_error "--tiles 5000: the report has none of these tiles; its physical tiles are 0,2,64,66,128,130"
  expect_status 2 profile trace report.cbor --phases 5000:5001 -o none.json
  expect_error "--phases 5000:5001: the report has no sample in these phases; its samples lie in phases 0:126"
  [[ ! -e none.json ]] || fail "a selection of nothing wrote a trace"
  # decode refuses a clock of 0, but a report file may still hold one.
  expect_status 0 profile decode layout.json host.bin --clock-hz 1 -o one.json
  sed 's/"clock_hz": 1,/"clock_hz": 0,/' one.json >zero.json
  expect_status 1 profile trace zero.json -o zero-trace.json
  expect_error "zero.json: clock_hz is 0: the report cannot be turned into time"
  [[ ! -e zero-trace.json ]] || fail "a failed trace left a file"
  ;;
timeline_page)
  small_example
  expect_status 0 profile layout program.json --granularity step -o layout.json
  expect_status 0 profile decode layout.json host.bin --clock-hz 1850000000 -o report.cbor
  expect_status 0 profile page report.cbor -o timeline.html --map-page map.html
  grep -q "^timeline page .* samples of 6 tiles" out.txt || fail "profile page printed no summary"
  grep -q '"mapPage":"map.html"' timeline.html || fail "the page does not link to the memory map"
  # Every failure is told in the system's own words and leaves no page.
  expect_status 2 profile page report.cbor
  grep -q -- "--output is required" err.txt || fail "a page without -o was not refused"
  expect_status 1 profile page missing.cbor -o none.html
  expect_error "missing.cbor: cannot open: No such file or directory"
  expect_status 1 profile page program.json -o none.html
  expect_error "program.json: is a kivo-program document, expected kivo-profile-report"
  expect_status 1 profile page report.cbor -o nodir/none.html
  expect_error "nodir/none.html: cannot write: No such file or directory"
  expect_no_result
  expect_status 0 profile decode layout.json host.bin --clock-hz 1 -o one.json
  sed 's/"clock_hz": 1,/"clock_hz": 0,/' one.json >zero.json
  expect_status 1 profile page zero.json -o none.html
  expect_error "zero.json: clock_hz is 0: the report cannot be turned into time"
  expect_no_result
  [[ ! -e none.html ]] || fail "a failed page left a file"
  ;;
failed_commands_leave_every_output_as_it_was)
  # A host result that cannot be written: the program file keeps its old
  # content, and nothing is printed as done.
  expect_status 0 example --tiles 2 --layers 1 -o keep.json
  cp keep.json keep.old
  mkdir adir
  expect_status 1 example --tiles 4 --layers 2 -o keep.json --host-result adir
  expect_error "adir: cannot write: Is a directory"
  expect_no_result
  expect_status 1 example --tiles 4 --layers 2 -o keep.json --host-result nodir/host.bin
  expect_error "nodir/host.bin: cannot write: No such file or directory"
  cmp -s keep.json keep.old || fail "a failed example replaced its program file"
  # f143 outputs that cannot be written: an error and no claim of a result.
  python3 -c "open('v.f32', 'wb').write(bytes(256))"
  expect_status 1 f143 encode v.f32 -o nodir/v.f143
  expect_error "nodir/v.f143: cannot write: No such file or directory"
  expect_no_result
  mkdir v.f143.scales
  expect_status 1 f143 encode v.f32 -o v.f143
  expect_error "v.f143.scales: cannot write: Is a directory"
  expect_no_result
  [[ ! -e v.f143 ]] || fail "encode wrote the bytes without their scales"
  rmdir v.f143.scales
  expect_status 0 f143 encode v.f32 -o v.f143
  expect_status 1 f143 decode v.f143 -o nodir/v.f32
  expect_error "nodir/v.f32: cannot write: No such file or directory"
  expect_no_result
  expect_status 1 f143 scale v.f32 -o nodir/v.scales
  expect_error "nodir/v.scales: cannot write: No such file or directory"
  expect_no_result
  ;;
outputs_that_are_not_regular_files)
  # A link is written through to the file it leads to and stays a link; a
  # named pipe or a device is written straight to and stays what it was.
  small_example
  expect_status 0 place program.json -o placement.json
  mkdir there
  ln -s there/placement.json link.json
  for round in absent present; do
    expect_status 0 place program.json -o link.json
    [[ -L link.json && $(readlink link.json) == there/placement.json ]] || fail "the link was replaced ($round)"
    cmp -s placement.json there/placement.json || fail "the link's file does not hold the placement ($round)"
  done
  ln -s nowhere/placement.json into-nowhere.json
  expect_status 1 place program.json -o into-nowhere.json
  expect_error "into-nowhere.json: cannot write: No such file or directory"
  expect_no_result
  # Encoding's scales go beside the name given; its bytes to the link's file.
  python3 -c "open('v.f32', 'wb').write(bytes(range(256)) * 4)"
  expect_status 0 f143 encode v.f32 -o v.f143
  ln -s there/v.f143 v-link.f143
  expect_status 0 f143 encode v.f32 -o v-link.f143
  [[ -L v-link.f143 ]] || fail "encode replaced its link"
  cmp -s v.f143 there/v.f143 && cmp -s v.f143.scales v-link.f143.scales || fail "encode through a link wrote other bytes"
  # The trace's writer thread into a named pipe, read by another process.
  expect_status 0 profile layout program.json --granularity step -o layout.json
  expect_status 0 profile decode layout.json host.bin --clock-hz 1850000000 -o report.cbor
  expect_status 0 profile trace report.cbor -o trace.json
  mkfifo trace.pipe
  timeout 60 cat trace.pipe >from-pipe.json &
  reader=$!
  expect_status 0 profile trace report.cbor -o trace.pipe
  wait $reader || fail "the pipe's reader failed"
  [[ -p trace.pipe ]] || fail "the named pipe was replaced"
  cmp -s trace.json from-pipe.json || fail "the pipe's reader got another trace"
  # A socket cannot be opened as a file: refused before any work.
  python3 -c "import os, stat; os.mknod('out.sock', stat.S_IFSOCK | 0o600)"
  expect_status 1 place program.json -o out.sock --format json
  expect_error "out.sock: cannot write: is a socket"
  [[ -S out.sock ]] || fail "the socket was replaced"
  # Devices: taken as they are, never replaced or removed.
  device() { stat -c '%d %i %F %t:%T' "$1"; }
  if [[ -c /dev/null ]]; then
    before=$(device /dev/null)
    expect_status 0 example --tiles 2 --layers 1 -o /dev/null --format binary --host-result /dev/null --granularity step
    expect_status 0 profile page report.cbor -o /dev/null
    [[ $(device /dev/null) == "$before" ]] || fail "/dev/null was replaced"
  fi
  if [[ -c /dev/full ]]; then
    before=$(device /dev/full)
    for command in "profile trace report.cbor" "profile page report.cbor" "memory map program.json" \
                   "place program.json --format json" "f143 decode v.f143"; do
      # shellcheck disable=SC2086
      expect_status 1 $command -o /dev/full
      expect_error "/dev/full: cannot write: No space left on device"
      expect_no_result
    done
    [[ $(device /dev/full) == "$before" ]] || fail "/dev/full was replaced"
  fi
  left=$(ls -a . there | grep -F '.tmp' || true)
  [[ -z $left ]] || fail "temporaries left behind: $left"
  ;;
outputs_that_are_the_process_s_own_descriptors)
  # An output that is one of the process's own descriptors is written to as
  # it is open, whichever name leads there: a log the shell opened to append
  # keeps its earlier lines and stays the same file, and the summary printed
  # afterwards follows the program in it.
  expect_status 0 example --tiles 2 --layers 1 -o program.json
  cp out.txt summary.txt
  ln -s /dev/stdout to-stdout
  printf 'earlier line\n' >log
  cp log expected
  inode=$(stat -c %i log)
  for output in /dev/stdout /dev/fd/1 /proc/self/fd/1 to-stdout; do
    "$kivo" example --tiles 2 --layers 1 -o "$output" --format json >>log 2>err.txt ||
      { cat err.txt >&2; fail "writing the program to $output failed"; }
    cat program.json summary.txt >>expected
    cmp -s log expected || fail "the log does not hold its earlier lines, then the program and its summary ($output)"
    [[ $(stat -c %i log) == "$inode" ]] || fail "the log was replaced ($output)"
  done
  "$kivo" example --tiles 2 --layers 1 -o /dev/stderr --format json 2>>log >err.txt ||
    { cat err.txt >&2; fail "writing the program to /dev/stderr failed"; }
  cat program.json >>expected
  cmp -s log expected || fail "the log does not hold its earlier lines, then the program (/dev/stderr)"
  # A descriptor open only for reading cannot take the result: refused
  # before any work, and the file it reads stays as it was.
  cp program.json program.old
  "$kivo" place program.json -o /dev/stdin --format json <program.json >out.txt 2>err.txt
  status=$?
  [[ $status -eq 1 ]] || { cat err.txt >&2; fail "an output open only for reading exited $status"; }
  expect_error "/dev/stdin: cannot write: Bad file descriptor"
  expect_no_result
  cmp -s program.json program.old || fail "the file open for reading was written"
  left=$(ls -a | grep -F '.tmp' || true)
  [[ -z $left ]] || fail "temporaries left behind: $left"
  ;;
outputs_that_are_one_file)
  # Two outputs of one command that lead to one file, by one name, a link,
  # another name of the file or the process's descriptor of it, are refused
  # before any work, naming both as given: the file keeps what it held and
  # a file yet to be made is not made.
  expect_status 0 example --tiles 2 --layers 1 -o p.json
  cp p.json p.old
  ln -s p.json link.json
  ln p.json hard.json
  mkdir sub
  ln -s ../new.json sub/to-new.json
  for pair in "p.json p.json" "p.json link.json" "link.json ./p.json" "hard.json p.json" \
              "new.json ./new.json" "sub/to-new.json new.json"; do
    read -r program host <<<"$pair"
    expect_status 2 example --tiles 2 --layers 1 -o "$program" --host-result "$host" --granularity step
    expect_error "$program and $host are one file: give each output a file of its own"
    expect_no_result
    cmp -s p.json p.old || fail "a refused command changed the file ($pair)"
    [[ ! -e new.json ]] || fail "a refused command made its file ($pair)"
  done
  "$kivo" example --tiles 2 --layers 1 -o p.json --host-result /dev/stdout --granularity step >>p.json 2>err.txt
  status=$?
  [[ $status -eq 2 ]] || { cat err.txt >&2; fail "an output and the descriptor of its file exited $status"; }
  expect_error "p.json and /dev/stdout are one file: give each output a file of its own"
  cmp -s p.json p.old || fail "a refused command changed the file through its descriptor"
  # Encoding's bytes through a link to the name of its scales.
  python3 -c "open('v.f32', 'wb').write(bytes(64))"
  ln -s v.f143.scales v.f143
  expect_status 2 f143 encode v.f32 -o v.f143
  expect_error "v.f143 and v.f143.scales are one file: give each output a file of its own"
  [[ ! -e v.f143.scales ]] || fail "a refused encode made its scales"
  # Other files, and a device any number of outputs may share, are taken.
  expect_status 0 example --tiles 2 --layers 1 -o q.json --host-result q.bin --granularity step
  expect_status 0 example --tiles 2 --layers 1 -o /dev/null --format json --host-result /dev/null --granularity step
  ;;
extensions_in_either_case)
  # A file's kind is told from its extension in either case, by every
  # command that tells it so.
  small_example
  expect_status 0 place program.json -o placement.CBOR
  [[ $(head -c 1 placement.CBOR) != "{" ]] || fail "placement.CBOR was not written in the binary form"
  expect_status 0 place program.json -o placement.Json
  python3 -c "import json; json.load(open('placement.Json'))" || fail "placement.Json is not JSON"
  expect_status 0 memory program.json -o memory.JSON
  expect_status 0 memory compare memory.JSON memory.JSON -o figures.JSON
  python3 -c "import json; json.load(open('figures.JSON'))" || fail "the memory figures are not JSON"
  expect_status 0 profile layout program.json --granularity step -o layout.json
  expect_status 0 profile decode layout.json host.bin --clock-hz 1850000000 -o report.Cbor
  expect_status 0 profile compare report.Cbor report.Cbor -o figures.Json
  python3 -c "import json; assert json.load(open('figures.Json'))['sameProgram']" || fail "the compare figures are not JSON"
  expect_status 0 profile compare report.Cbor report.Cbor -o page.HTML
  grep -q "^compare page      [0-9]* bytes: " out.txt || fail "the compare did not write its page as .HTML"
  grep -q "<html" page.HTML || fail "page.HTML is not a page"
  expect_status 2 profile compare report.Cbor report.Cbor -o figures.JSONL
  expect_error "figures.JSONL: a comparison is written as figures (.json) or as a page (.html): name it so"
  ;;
memory_compare)
  # Another layer of the same example: the new layer's regions appear and
  # every other region keeps its place, the profiles in either encoding.
  expect_status 0 example --tiles 6 --layers 2 --seed 7 -o two.json
  expect_status 0 example --tiles 6 --layers 3 --seed 7 -o three.json
  expect_status 0 example --tiles 6 --layers 3 --seed 8 -o other.json
  expect_status 0 memory two.json -o memory-two.cbor
  expect_status 0 memory two.json -o memory-two.json
  expect_status 0 memory three.json -o memory-three.json
  expect_status 0 memory other.json -o memory-other.json
  expect_status 0 memory compare memory-two.cbor memory-two.json
  grep -qx "regions           720 -> 720: 0 grew, 0 shrank, 0 moved, 0 appeared, 0 disappeared" out.txt ||
    fail "a profile compared with itself changed"
  expect_status 0 memory compare memory-two.cbor memory-three.json --top 2 -o figures.json
  grep -qx "regions           720 -> 1071: 0 grew, 0 shrank, 0 moved, 351 appeared, 0 disappeared" out.txt ||
    fail "another layer is not only regions that appeared"
  [[ $(sed -n '/^351 regions appeared/,$p' out.txt | grep -c "^ .* home") -eq 2 ]] || fail "--top 2 did not show 2 rows"
  # Every figure for scripts: each tile's peak, worked out here from the
  # profiles, and every region that appeared (not only the top ones), with
  # its place in the new profile; another seed changes the peaks.
  expect_status 0 memory compare memory-two.json memory-other.json -o figures-other.json --top 1
  python3 - <<'PY' || fail "the figures do not hold the profiles' peaks and regions"
import json
def peaks(path):
    out = {}
    for tile in json.load(open(path))["tiles"]:
        events = sorted([(r["live_from"], r["size"]) for r in tile["regions"]] +
                        [(r["live_until"], -r["size"]) for r in tile["regions"]], key=lambda e: (e[0], e[1]))
        live = peak = 0
        for _, change in events:
            live += change
            peak = max(peak, live)
        out[tile["logical_tile"]] = peak
    return out
for base, new, figures in (("memory-two.json", "memory-three.json", "figures.json"),
                           ("memory-two.json", "memory-other.json", "figures-other.json")):
    c = json.load(open(figures))
    before, after = peaks(base), peaks(new)
    assert {t[0]: (t[2], t[3]) for t in c["tiles"]} == {t: (before[t], after[t]) for t in before}, figures
    assert c["largestPeak"] == [max(before.values()), max(after.values())], figures
added = json.load(open("figures.json"))["appeared"]
regions = {(t["logical_tile"], r["address"], r["size"], r["name"])
           for t in json.load(open("memory-three.json"))["tiles"] for r in t["regions"]}
assert len(added) == 351
assert all((a["tile"], a["after"][0], a["after"][1], a["name"]) in regions and a["before"] is None for a in added)
assert any(t[2] != t[3] for t in json.load(open("figures-other.json"))["tiles"]), "another seed changed no peak"
PY
  # An input that cannot be read fails naming it; a bad command line is a
  # usage error; neither prints a result.
  expect_status 1 memory compare memory-two.cbor missing.cbor
  expect_error "missing.cbor: cannot open: No such file or directory"
  expect_no_result
  expect_status 1 memory compare two.json memory-two.cbor
  expect_error "two.json: is a kivo-program document, expected kivo-memory-profile"
  python3 -c "
import json
doc = json.load(open('memory-two.json'))
doc['tiles'].append(doc['tiles'][3])
json.dump(doc, open('twice.json', 'w'))"
  expect_status 1 memory compare memory-two.json twice.json
  expect_error "twice.json: logical tile 3 is listed twice"
  expect_no_result
  expect_status 2 memory compare memory-two.cbor
  expect_error "NEW is required"
  expect_status 2 memory compare memory-two.cbor memory-two.json -o figures.html
  expect_error "figures.html: a comparison is written as JSON: name it .json"
  expect_no_result
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
echo "passed: $case_name"
