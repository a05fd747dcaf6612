"""Reads kivo's compact binary files (.cbor, version 2) into numpy arrays.

Every typed array of the file becomes a numpy array without copying its
numbers one by one; texts and tabled records are resolved by index. See
docs/binary-form.md for the layout.

    import kivo_columns
    report = kivo_columns.read_report("report.cbor")
    tile = report.tiles[0]
    cycles = kivo_columns.sample_cycles(tile)

A sample's cycles are not `end_cycle - start_cycle` as numpy computes it:
each tile counts on a free-running 32-bit counter, so a step that crosses
the counter's wrap ends below its start, and a column may be stored in a
narrower unsigned type than 32 bits. sample_cycles takes both into account.

Needs Debian's python3-numpy and python3-cbor2: run it with /usr/bin/python3.
"""

from dataclasses import dataclass

import cbor2
import numpy as np

COUNTER_RANGE = 1 << 32
"""The range of a tile's cycle counter, which wraps from 2**32 - 1 to 0."""
_DTYPES = {64: "u1", 69: "<u2", 70: "<u4", 71: "<u8", 72: "i1", 77: "<i2", 78: "<i4", 79: "<i8"}
_EMBEDDED = 24
STEP_KINDS = ("Exchange", "Compute", "Synchronization", "Idle")
ALLOCATION_KINDS = ("home", "home_alias", "exchange_staging")
STEP_FIELDS = ("local_index", "phase", "epoch", "operation", "kind", "kernel", "metadata")


def _tag(item):
    """The number and content of a tagged item, whichever way the CBOR library gives it."""
    return getattr(item, "tag", None), getattr(item, "value", None)


def column(item):
    """Returns a typed array as a numpy array (a view of its bytes)."""
    tag, value = _tag(item)
    if tag not in _DTYPES:
        raise ValueError(f"expected a typed array, found {item!r:.60}")
    return np.frombuffer(value, dtype=_DTYPES[tag])


def embedded(item):
    """Returns the value inside an embedded item."""
    tag, value = _tag(item)
    if tag != _EMBEDDED:
        raise ValueError(f"expected an embedded item, found {item!r:.60}")
    return cbor2.loads(value)


def part(item):
    """Returns a document's part: the value inside it when it is an embedded
    item (as every part of a version-3 document is), else the item itself."""
    tag, _ = _tag(item)
    return embedded(item) if tag == _EMBEDDED else item


def load(path, kind):
    """Returns the document in the file at `path`, checking its kind and version."""
    with open(path, "rb") as file:
        document = cbor2.load(file)
    if document.get("format") != kind:
        raise ValueError(f"{path}: is a {document.get('format')} document, expected {kind}")
    if document.get("version") not in (2, 3):
        raise ValueError(f"{path}: version {document.get('version')}, this reader reads versions 2 and 3")
    return document


@dataclass
class Report:
    """A profile report: the clock, the step table and each tile's samples as
    columns, and the steps' metadata lists."""

    clock_hz: int
    texts: list
    steps: dict
    tiles: list
    annotations: list

    def step_names(self, indices):
        """The operation text of each step index in `indices`."""
        operation = self.steps["operation"]
        return [self.texts[operation[i]] for i in indices]

    def metadata(self, step):
        """The metadata of step index `step` as a dict of name to value texts
        (the last value of a name that the list holds twice)."""
        return dict(self.annotations[self.steps["metadata"][step]])


def read_report(path):
    """Reads a kivo-profile-report. `tiles` holds, per tile, `physical_tile`
    and the columns `step` (index into `steps`), `start_cycle` and
    `end_cycle`; `steps` holds the step table's columns by field name, and
    `annotations` each metadata list as (name, value) text pairs (a step's
    `metadata` column indexes it)."""
    document = load(path, "kivo-profile-report")
    tables = document["tables"]
    steps = dict(zip(STEP_FIELDS, (column(c) for c in part(tables["steps"]))))
    tiles = []
    for physical_tile, samples in part(document["tiles"]):
        step, start, end = (column(c) for c in samples)
        tiles.append({"physical_tile": physical_tile, "step": step, "start_cycle": start, "end_cycle": end})
    texts = part(document["texts"])
    annotations = [[(texts[n], texts[v]) for n, v in zip(column(names), column(values))]
                   for names, values in part(tables["annotations"])]
    return Report(part(document["clock_hz"]), texts, steps, tiles, annotations)


def sample_cycles(tile):
    """Returns the cycles of each sample of `tile` (an entry of Report.tiles)
    as an int64 array: (end_cycle - start_cycle) mod 2**32, right for a sample
    that crosses the counter's wrap (end below start) and whatever width the
    columns are stored in."""
    start = tile["start_cycle"].astype(np.int64)
    end = tile["end_cycle"].astype(np.int64)
    return (end - start) % COUNTER_RANGE


def read_allocations(path):
    """Reads the allocations of a kivo-program as columns by field name; `kind`
    holds each allocation's kind number (see ALLOCATION_KINDS)."""
    document = load(path, "kivo-program")
    schedule = embedded(document["graph"])[0]
    names = ("tensor", "tile", "address", "size", "live_from", "live_until", "kind", "alias_source", "staging_phase")
    return dict(zip(names, (column(c) for c in schedule[2])))
