"""Checks python/kivo_columns.py, a reader written from docs/binary-form.md
alone, against the C++ writer: `to-json` of every document kind must give
the JSON form the writer makes of the same records; a report and a program
of version 2 (no schema) still read as columns; a field the schema adds
is read, a column short is refused; and files that are no version-3 kivo
document, or output that cannot be written, end in one line, not a
traceback.

    /usr/bin/python3 to_json_test.py KIVO FIXTURE_DOCUMENTS TESTDATA WORKDIR

FIXTURE_DOCUMENTS writes the store tests' records of every kind (every
alternative filled) in both encodings; KIVO writes the kinds that commands
make, from a small example; TESTDATA holds files of earlier versions.
"""

import json
import os
import shutil
import subprocess
import sys

import cbor2

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "python"))
import kivo_columns  # noqa: E402

READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python", "kivo_columns.py")
STEP_FIELDS = ["local_index", "phase", "epoch", "operation", "kind", "kernel", "metadata"]
KINDS = {"kivo-program", "kivo-executable-graph", "kivo-lowered-programs", "kivo-tile-inputs",
         "kivo-profile-layout", "kivo-profile-report", "kivo-memory-profile", "kivo-placement",
         "kivo-templates", "kivo-static-template-plan", "kivo-exchange-compute-run"}

kivo, fixture_documents, testdata, work = sys.argv[1:5]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(os.path.join(work, "fixtures"))
os.chdir(work)


def to_json(path):
    """What `kivo_columns.py to-json PATH` does: exit status, stdout, stderr."""
    done = subprocess.run([sys.executable, READER, "to-json", path], capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


def canonical(value):
    """A JSON value as text that tells true from 1 and ignores the order of object members."""
    return json.dumps(value, sort_keys=True, ensure_ascii=False)


def check_expands(name):
    """NAME.cbor expands to the document in NAME.json; returns its kind."""
    status, out, err = to_json(f"{name}.cbor")
    assert status == 0 and err == "", (name, status, err)
    with open(f"{name}.json", encoding="utf-8") as file:
        expected = json.load(file)
    got = json.loads(out)
    assert canonical(got) == canonical(expected), (name, canonical(got)[:800], canonical(expected)[:800])
    return expected["format"]


# Every document kind, each with every alternative of every choice, the
# widest numbers, texts outside ASCII and with control characters, and
# empty records.
names = subprocess.run([fixture_documents, "fixtures"], check=True, capture_output=True, text=True).stdout.split()
os.chdir("fixtures")
kinds = {check_expands(name) for name in names}
assert kinds == KINDS, KINDS ^ kinds
os.chdir("..")


# The kinds that commands write, from a small example run.
subprocess.run([kivo, "example", "-q", "--tiles", "3", "--layers", "1", "-o", "program.cbor",
                "--host-result", "host.bin", "--granularity", "step"], check=True, stdout=subprocess.DEVNULL)
commands = {"program": ["example", "--tiles", "3", "--layers", "1"],
            "placement": ["place", "program.cbor"],
            "templates": ["templates", "program.cbor"],
            "memory_profile": ["memory", "program.cbor"],
            "profile_layout": ["profile", "layout", "program.cbor", "-g", "step"],
            "profile_report": ["profile", "decode", "profile_layout.cbor", "host.bin", "--clock-hz", "1500000000"]}
for name, command in commands.items():
    for extension in ("cbor", "json"):
        if (name, extension) != ("program", "cbor"):
            subprocess.run([kivo, *command, "-q", "-o", f"{name}.{extension}"], check=True, stdout=subprocess.DEVNULL)
    assert check_expands(name) == f"kivo-{name.replace('_', '-')}"


# Columns of both versions that the Python API reads: version 2 as an
# earlier build wrote the store tests' records, version 3 as the fixture
# program writes them now; both compared with the JSON form of the records.
with open("fixtures/profile_report.json", encoding="utf-8") as file:
    report_json = json.load(file)
with open("fixtures/program.json", encoding="utf-8") as file:
    allocations_json = json.load(file)["graph"]["schedule"]["allocations"]
for directory in (os.path.join(testdata, "version2"), "fixtures"):
    report = kivo_columns.read_report(os.path.join(directory, "profile_report.cbor"))
    assert report.clock_hz == report_json["clock_hz"]
    assert len(report.tiles) == len(report_json["tiles"])
    for tile, want in zip(report.tiles, report_json["tiles"]):
        samples = want["samples"]
        assert tile["physical_tile"] == want["physical_tile"]
        assert tile["start_cycle"].tolist() == [s["start_cycle"] for s in samples]
        assert tile["end_cycle"].tolist() == [s["end_cycle"] for s in samples]
        # Each sample's step, put together from the step table's columns.
        steps, texts = report.steps, report.texts
        assert [{"local_index": steps["local_index"][i], "phase": steps["phase"][i], "epoch": steps["epoch"][i],
                 "operation": texts[steps["operation"][i]], "kind": kivo_columns.STEP_KINDS[steps["kind"][i]],
                 "kernel": texts[steps["kernel"][i]],
                 "metadata": [{"name": n, "value": v} for n, v in report.annotations[steps["metadata"][i]]]}
                for i in tile["step"]] == [s["step"] for s in samples]
        assert report.step_names(tile["step"]) == [s["step"]["operation"] for s in samples]
        assert [report.metadata(i) for i in tile["step"]] == \
               [{m["name"]: m["value"] for m in s["step"]["metadata"]} for s in samples]
        # The columns view the file's bytes: numpy owns no copy of them.
        assert not any(tile[c].flags.owndata for c in ("step", "start_cycle", "end_cycle")), directory

    columns = kivo_columns.read_allocations(os.path.join(directory, "program.cbor"))
    for field in ("tensor", "tile", "address", "size", "live_from", "live_until"):
        assert columns[field].tolist() == [a[field] for a in allocations_json], (directory, field)
    # The columns named from the schema (version 3) or version 2's fields, as the format page names them.
    assert list(columns) == ["tensor", "tile", "address", "size", "live_from", "live_until", "kind (alternative)",
                             "kind.home_alias.source", "kind.exchange_staging.phase"], (directory, list(columns))
    assert [kivo_columns.ALLOCATION_KINDS[k] for k in columns["kind (alternative)"]] == \
           [next(iter(a["kind"])) for a in allocations_json]
    assert columns["kind.home_alias.source"].tolist() == [a["kind"]["home_alias"]["source"]
                                                          for a in allocations_json if "home_alias" in a["kind"]]


# Every field is taken from the file's schema: a step with a field this
# reader has never heard of reads with it, as columns and in the JSON form,
# and a step table one column short is refused rather than cut.
with open("fixtures/profile_report.cbor", "rb") as file:
    document = cbor2.loads(file.read())
document["schema"]["records"]["ProfileStep"].append(["note", "text"])
steps = cbor2.loads(document["tables"]["steps"].value)
document["tables"]["steps"] = cbor2.CBORTag(24, cbor2.dumps([*steps, steps[3]]))  # each step's note: its operation
with open("noted.cbor", "wb") as file:
    file.write(cbor2.dumps(document))
report = kivo_columns.read_report("noted.cbor")
assert list(report.steps) == [*STEP_FIELDS, "note"]
assert report.steps["note"].tolist() == report.steps["operation"].tolist()
status, out, err = to_json("noted.cbor")
assert status == 0, err
assert all(s["step"]["note"] == s["step"]["operation"] for t in json.loads(out)["tiles"] for s in t["samples"])
document["tables"]["steps"] = cbor2.CBORTag(24, cbor2.dumps(steps))
with open("short.cbor", "wb") as file:
    file.write(cbor2.dumps(document))
try:
    kivo_columns.read_report("short.cbor").steps
    raise AssertionError("a step table short of a column read")
except kivo_columns.FormError as error:
    assert "expected the 8 columns of a sequence of ProfileStep" in str(error), error
status, out, err = to_json("short.cbor")
assert status == 1 and "steps" in err, err

# Refused files: one line on stderr naming the file and the fault, exit 1.
with open("fixtures/profile_report.cbor", "rb") as file:
    report_bytes = file.read()
version = b"\x67version\x03"
assert report_bytes.count(version) == 1
tiles = report_bytes.index(b"\x65tiles\xd8\x18")  # the key of the report's last member, then its part
refused = {
    "json.cbor": (b'{"format": "kivo-profile-report", "version": 1}', "not a kivo document"),
    "text.cbor": (b"\x65hello", "not a kivo document"),
    "other-map.cbor": (b"\xa1\x66format\x63abc", "not a kivo document"),
    "empty.cbor": (b"", "not a kivo document"),
    "version4.cbor": (report_bytes.replace(version, b"\x67version\x04"), "version 4"),
    "truncated.cbor": (report_bytes[:-3], "malformed kivo-profile-report document"),
    "trailing.cbor": (report_bytes + b"\x00", "malformed kivo-profile-report document"),
    # The last member, the tiles part, holds an array of one element that is not there.
    "bad-part.cbor": (report_bytes[:tiles + 8] + b"\x41\x81", "malformed kivo-profile-report document"),
}
for name, (content, message) in refused.items():
    with open(name, "wb") as file:
        file.write(content)
refused["version2.cbor"] = (None, "version 2")
shutil.copy(os.path.join(testdata, "version2", "profile_report.cbor"), "version2.cbor")
refused["missing.cbor"] = (None, "cannot read")
for name, (_, message) in refused.items():
    status, out, err = to_json(name)
    assert status == 1 and out == "", (name, status, out[:200])
    assert err.count("\n") == 1 and err.startswith(f"kivo_columns: {name}: ") and message in err, (name, err)
# Standard output that cannot take the JSON form: one line and exit 1, no traceback.
with open("/dev/full", "wb") as full:
    done = subprocess.run([sys.executable, READER, "to-json", "fixtures/profile_report.cbor"], stdout=full,
                          stderr=subprocess.PIPE, text=True)
assert done.returncode == 1, done
assert done.stderr == "kivo_columns: standard output: cannot write: No space left on device\n", done.stderr
print("every document kind expands to its JSON form; earlier versions read; bad files refused: ok")
