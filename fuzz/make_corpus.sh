#!/usr/bin/env bash
# Writes the seed corpora in fuzz/corpus/<target>/ once: stored documents of a
# tiny example program made by `kivo`, and a few fixed byte strings for the
# targets that draw structured inputs. Run from the repository root with a
# built `kivo`:  fuzz/make_corpus.sh build/default/src/kivo_cli/kivo
set -euo pipefail
kivo=$1
out=fuzz/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$kivo" example --tiles 2 --layers 1 -o "$work/program.cbor" --host-result "$work/host.bin" --granularity step >/dev/null
"$kivo" example --tiles 1 --layers 1 --seed 3 -o "$work/program.json" >/dev/null
"$kivo" place "$work/program.cbor" -o "$work/placement.cbor" >/dev/null
"$kivo" templates "$work/program.cbor" -o "$work/templates.cbor" >/dev/null
"$kivo" memory "$work/program.cbor" -o "$work/memory.cbor" >/dev/null
"$kivo" profile layout "$work/program.cbor" --granularity step -o "$work/layout.cbor" >/dev/null

prefixed() {  # prefixed TARGET NAME BYTE FILE: the file behind one leading byte
  mkdir -p "$out/$1"
  { printf "\\x$(printf %02x "$3")"; cat "$4"; } >"$out/$1/$2"
}
for target in placement memory_profile; do
  mkdir -p "$out/$target"
  cp "$work/program.cbor" "$out/$target/program.cbor"
  cp "$work/program.json" "$out/$target/program.json"
done
for granularity in 0 1 2; do prefixed profile_steps "program-$granularity.cbor" "$granularity" "$work/program.cbor"; done
prefixed profile_steps program-json "2" "$work/program.json"
for report in report.cbor report.json; do
  "$kivo" profile decode "$work/layout.cbor" "$work/host.bin" --clock-hz 1850000000 -o "$work/$report" >/dev/null
done
mkdir -p "$out/profile_columns"
cp "$work/report.cbor" "$work/report.json" "$work/layout.cbor" "$out/profile_columns/"
"$kivo" profile layout "$work/program.json" --granularity phase -o "$out/profile_columns/layout.json" >/dev/null
cp src/kivo_store/testdata/version1/profile_report.cbor "$out/profile_columns/report-v1.cbor"
cp src/kivo_store/testdata/version2/profile_report.cbor "$out/profile_columns/report-v2.cbor"
mkdir -p "$out/program_reading"
cp "$work/program.cbor" "$work/program.json" "$out/program_reading/"
prefixed stored_forms program.cbor 0 "$work/program.cbor"
prefixed stored_forms program.json 0 "$work/program.json"
prefixed stored_forms layout.cbor 4 "$work/layout.cbor"
prefixed stored_forms memory.cbor 6 "$work/memory.cbor"
prefixed stored_forms placement.cbor 7 "$work/placement.cbor"
prefixed stored_forms templates.cbor 8 "$work/templates.cbor"
# Files of the earlier compact version, which is still read.
v2=src/kivo_store/testdata/version2
prefixed stored_forms program-v2.cbor 0 "$v2/program.cbor"
prefixed stored_forms layout-v2.cbor 4 "$v2/profile_layout.cbor"
prefixed stored_forms report-v2.cbor 5 "$v2/profile_report.cbor"
prefixed stored_forms memory-v2.cbor 6 "$v2/memory_profile.cbor"
prefixed stored_forms placement-v2.cbor 7 "$v2/placement.cbor"
prefixed stored_forms templates-v2.cbor 8 "$v2/templates.cbor"
cp "$v2/program.cbor" "$out/program_reading/program-v2.cbor"

# Structured targets: fixed pseudo-random bytes of a few lengths.
python3 - "$out" <<'PY'
import os, random, sys
out = sys.argv[1]
targets = ["stored_patch_reader", "stored_patch_writer", "gap_packing", "profile_decoding", "planner",
           "run_compaction", "phase_ranges", "f143_blocks"]
rng = random.Random(770)
for target in targets:
    os.makedirs(os.path.join(out, target), exist_ok=True)
    for index, length in enumerate((16, 64, 256, 1024)):
        with open(os.path.join(out, target, f"seed-{index}"), "wb") as f:
            f.write(bytes(rng.randrange(256) for _ in range(length)))
# JSON for the scanner: the writer's shapes, escapes, numbers at the edges.
os.makedirs(os.path.join(out, "json_scanner"), exist_ok=True)
documents = [
    '{\n  "format": "kivo-program",\n  "rows": [[1, 2, 3], []],\n  "graph": {"a": true, "b": false, "c": null}\n}',
    '["text", "\\u00e9\\ud83d\\ude00\\n\\"", "\u00e9"]',
    '[0, -0, -1, 18446744073709551615, -9223372036854775808, 1.5e3]',
]
for index, document in enumerate(documents):
    with open(os.path.join(out, "json_scanner", f"seed-{index}.json"), "wb") as f:
        f.write(document.encode())
# The piece of the mended reader fault, on a record of one word.
with open(os.path.join(out, "stored_patch_reader", "unused-kind-bit"), "wb") as f:
    f.write(bytes([1, 0, 0, 0, 7]) + b"".join(w.to_bytes(4, "little") for w in (0, 1, 3, 0, 0)))
PY

# The targets read at most 64 KiB of an input.
find "$out" -size +64k -delete
