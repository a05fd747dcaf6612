"""Checks what the C++ writer puts in the compact binary form against an
independent reader (python/kivo_columns.py) and against the JSON form of the
same results: per-tile sample counts and cycles, the step table, allocations,
and the report's samples and steps as pandas frames.

    /usr/bin/python3 columns_test.py KIVO WORKDIR

Debian's own interpreter is the one with python3-numpy, python3-cbor2 and
python3-pandas; CTest runs this with it.
"""

import json
import os
import shutil
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "python"))
import kivo_columns  # noqa: E402

assert "pandas" not in sys.modules, "kivo_columns imports pandas before a frame is asked for"
import pandas  # noqa: E402

kivo, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
os.chdir(work)


def run(*arguments):
    subprocess.run([kivo, *arguments], check=True, stdout=subprocess.DEVNULL)


run("example", "--tiles", "6", "--layers", "2", "--seed", "3", "-o", "program.cbor",
    "--host-result", "host.bin", "--granularity", "step")
run("profile", "layout", "program.cbor", "-g", "step", "-o", "layout.cbor")
for name in ("report.cbor", "report.json"):
    run("profile", "decode", "layout.cbor", "host.bin", "--clock-hz", "1500000000", "-o", name)
with open("report.json") as file:
    expected = json.load(file)

report = kivo_columns.read_report("report.cbor")
assert report.clock_hz == expected["clock_hz"] == 1500000000
assert len(report.tiles) == len(expected["tiles"]) == 6
# The example run's counter wraps on every tile: the samples that cross the
# wrap end below their start.
wrapped = 0
for tile, want in zip(report.tiles, expected["tiles"]):
    samples = want["samples"]
    assert tile["physical_tile"] == want["physical_tile"]
    assert len(tile["step"]) == len(samples) > 0, (len(tile["step"]), len(samples))
    assert tile["start_cycle"].tolist() == [s["start_cycle"] for s in samples]
    assert tile["end_cycle"].tolist() == [s["end_cycle"] for s in samples]
    # Each sample's cycles worked out apart from numpy, in Python's integers.
    cycles = kivo_columns.sample_cycles(tile)
    assert cycles.dtype == np.int64
    assert cycles.tolist() == [(s["end_cycle"] - s["start_cycle"]) % 2**32 for s in samples]
    wrapped += sum(s["end_cycle"] < s["start_cycle"] for s in samples)
    assert report.step_names(tile["step"]) == [s["step"]["operation"] for s in samples]
    kinds = report.steps["kind"][tile["step"]]
    assert [kivo_columns.STEP_KINDS[k] for k in kinds] == [s["step"]["kind"] for s in samples]
    assert report.steps["local_index"][tile["step"]].tolist() == [s["step"]["local_index"] for s in samples]
    metadata = [report.annotations[report.steps["metadata"][i]] for i in tile["step"]]
    assert metadata == [[(m["name"], m["value"]) for m in s["step"]["metadata"]] for s in samples]
assert wrapped > 0, "no sample of the example run crosses the counter's wrap"
# No sample of the example run is near 2**31 cycles long: a difference that
# missed the wrap would be far from its step's length.
assert all(kivo_columns.sample_cycles(t).max() < 1 << 20 for t in report.tiles)

# Columns may be stored narrower than the counter: a 16-bit start above its
# end is still a wrap of the 32-bit counter, not of 16 bits.
for start, end, cycles in ((np.array([10, 65535], dtype="<u2"), np.array([20, 5], dtype="<u2"), [10, 2**32 - 65530]),
                           (np.array([2**32 - 1], dtype="<u8"), np.array([3], dtype="u1"), [4])):
    assert kivo_columns.sample_cycles({"start_cycle": start, "end_cycle": end}).tolist() == cycles

# The same samples as pandas frames: a row per sample of every tile in tile
# order, the step's name a category, cycles across the wrap; a row per step
# with the schema's fields, texts and kinds as categories.
rows = [(t["physical_tile"], s) for t in expected["tiles"] for s in t["samples"]]
samples = report.samples_frame()
assert list(samples.columns) == ["physical_tile", "step", "operation", "start_cycle", "end_cycle", "start", "cycles"]
assert len(samples) == len(rows)
assert samples["physical_tile"].tolist() == [tile for tile, _ in rows]
assert isinstance(samples["operation"].dtype, pandas.CategoricalDtype)
assert samples["operation"].astype(str).tolist() == [s["step"]["operation"] for _, s in rows]
assert samples["start_cycle"].tolist() == [s["start_cycle"] for _, s in rows]
assert samples["cycles"].tolist() == [(s["end_cycle"] - s["start_cycle"]) % 2**32 for _, s in rows]
assert (samples["end_cycle"] < samples["start_cycle"]).any()
# Each tile's starts unwrapped: worked out sample by sample in Python's integers.
unwrapped = []
for tile in expected["tiles"]:
    at = None
    for s in tile["samples"]:
        at = s["start_cycle"] if at is None else at + (s["start_cycle"] - at) % 2**32
        unwrapped.append(at)
assert samples["start"].tolist() == unwrapped
assert max(unwrapped) >= 2**32, "no tile's samples start past the counter's wrap"
steps = report.steps_frame()
assert list(steps.columns) == ["local_index", "phase", "epoch", "operation", "kind", "kernel", "metadata"]
assert all(isinstance(steps[c].dtype, pandas.CategoricalDtype) for c in ("operation", "kind", "kernel"))
for field in ("local_index", "phase", "epoch", "operation", "kind", "kernel"):
    assert steps[field].iloc[samples["step"]].astype(object).tolist() == [s["step"][field] for _, s in rows], field
assert [report.annotations[m] for m in steps["metadata"].iloc[samples["step"]]] == \
       [[(m["name"], m["value"]) for m in s["step"]["metadata"]] for _, s in rows]

# Steps that repeat across tiles are stored once.
assert len(report.steps["phase"]) < sum(len(t["step"]) for t in report.tiles)

run("example", "--tiles", "6", "--layers", "2", "--seed", "3", "-o", "program.json")
with open("program.json") as file:
    allocations = json.load(file)["graph"]["schedule"]["allocations"]
columns = kivo_columns.read_allocations("program.cbor")
assert len(columns["tensor"]) == len(allocations) > 0
for name in ("tensor", "tile", "address", "size", "live_from", "live_until"):
    assert columns[name].tolist() == [a[name] for a in allocations], name
kinds = [next(iter(a["kind"])) for a in allocations]
assert [kivo_columns.ALLOCATION_KINDS[k] for k in columns["kind (alternative)"]] == kinds
staging = [a["kind"]["exchange_staging"]["phase"] for a in allocations if "exchange_staging" in a["kind"]]
assert columns["kind.exchange_staging.phase"].tolist() == staging
print("compact form read independently: ok")
