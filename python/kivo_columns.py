"""Reads kivo's compact binary files (.cbor): any document of version 3 to
its JSON form, and a report's samples or a program's allocations as numpy
columns (versions 3 and 2). docs/binary-form.md describes the form.

A version-3 file carries its schema, so this reader expands any document
kind from the file alone:

    /usr/bin/python3 python/kivo_columns.py to-json FILE.cbor

prints the JSON document that `kivo ... -o x.json` writes for the same
result, or refuses the file with one line and exit status 1. It takes what
the C++ reader takes: every part is decoded by this reader's own strict
decoder (definite lengths, no tags but embedded items and typed arrays, no
floats) and checked, whether a value uses it or not; map keys come in key
order, none twice; and a document that names its tables' texts and records
far more often than the tool's do is refused as the C++ reader refuses it.

From Python, every typed array becomes a numpy array that views the file's
bytes, and a part of the file is decoded only when it is asked for:

    import kivo_columns
    report = kivo_columns.read_report("report.cbor")
    tile = report.tiles[0]
    cycles = kivo_columns.sample_cycles(tile)
    samples = report.samples_frame()   # with pandas: one row per sample

A sample's cycles are not `end_cycle - start_cycle` as numpy computes it:
each tile counts on a free-running 32-bit counter, so a step that crosses
the counter's wrap ends below its start, and a column may be stored in a
narrower unsigned type than 32 bits. sample_cycles takes both into account.

Every field name comes from the file's schema (a version-2 file, which has
none, is read by the fields of version 2). Needs Debian's python3-numpy and
python3-cbor2, and python3-pandas for the frames only: run it with
/usr/bin/python3.
"""

import argparse
import json
import mmap
import os
import struct
import sys
from collections.abc import Mapping
from functools import cached_property

import cbor2
import numpy as np

COUNTER_RANGE = 1 << 32
"""The range of a tile's cycle counter, which wraps from 2**32 - 1 to 0."""
_DTYPES = {64: "u1", 69: "<u2", 70: "<u4", 71: "<u8", 72: "i1", 77: "<i2", 78: "<i4", 79: "<i8"}
_EMBEDDED = 24
_TAGS = {_EMBEDDED, *_DTYPES}
"""The only tags the form holds, each around a byte string."""
KINDS = ("kivo-program", "kivo-executable-graph", "kivo-lowered-programs", "kivo-tile-inputs", "kivo-profile-layout",
         "kivo-profile-report", "kivo-memory-profile", "kivo-placement", "kivo-templates", "kivo-static-template-plan",
         "kivo-exchange-compute-run")
"""Every document kind kivo writes and reads."""
STEP_KINDS = ("Exchange", "Compute", "Synchronization", "Idle")
"""The names of the values of ProfileStepKind, by number (as every schema so far gives them)."""
_VERSION2_SCHEMA = {
    "records": {
        "ProfileStep": [["local_index", "u32"], ["phase", "u32"], ["epoch", "u32"], ["operation", "text"],
                        ["kind", "ProfileStepKind"], ["kernel", "text"], ["metadata", ["table", "annotations"]]],
        "ProfileMetadata": [["name", "text"], ["value", "text"]],
        "CycleSample": [["step", ["table", "steps"]], ["start_cycle", "u32"], ["end_cycle", "u32"]],
        "TileProfile": [["physical_tile", "u32"], ["samples", ["sequence", "CycleSample"]]],
        "ExecutableGraph": [["schedule", "Schedule"], ["initial_buffers", ["sequence", "InitialBuffer"]],
                            ["outputs", ["sequence", "Binding"]], ["host_inputs", ["sequence", "Binding"]],
                            ["host_outputs", ["sequence", "Binding"]]],
        "Schedule": [["layouts", ["sequence", "Layout"]], ["phases", ["sequence", "Phase"]],
                     ["allocations", ["sequence", "Allocation"]], ["tile_count", "u16"],
                     ["peak_sram", ["map", "u16", "u32"]]],
        "Allocation": [["tensor", "u64"], ["tile", "u16"], ["address", "u32"], ["size", "u32"], ["live_from", "u64"],
                       ["live_until", "u64"], ["kind", "AllocationKind"]],
    },
    "choices": {"AllocationKind": [["home", []], ["home_alias", [["source", "u64"]]],
                                   ["exchange_staging", [["phase", "u64"]]]]},
    "enumerations": {"ProfileStepKind": list(STEP_KINDS)},
}
"""The records a version-2 file holds that this reader reads as columns, as
version 3 names them: a version-2 file names its fields nowhere."""
ALLOCATION_KINDS = tuple(name for name, _ in _VERSION2_SCHEMA["choices"]["AllocationKind"])
"""The names of an allocation's kinds, by number (as every schema so far gives them)."""
_INTEGERS = {f"{sign}{bits}": (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if sign == "i" else (0, (1 << bits) - 1)
             for sign in "ui" for bits in (8, 16, 32, 64)}
_LEAVES = {*_INTEGERS, "bool", "text", "row"}
"""The leaves the schema names as they are; enumerations and `["table", t]` are leaves too."""
_ARGUMENTS = {"table": ("table",), "optional": ("type",), "sequence": ("type",), "embedded": ("type",),
              "array": ("type", "count"), "pair": ("type", "type"), "map": ("type", "type"), "text_map": ()}
"""The forms of the schema's compound types: what follows each one's name."""
_MEMBERS = ["format", "version", "schema", "texts", "tables"]
"""A version-3 document's first members; `rows` (where the kind has them) and the body follow."""
EXPANSION = 64
SMALL_DOCUMENT_EXPANSION = 64 << 20
"""A document may copy out of its tables EXPANSION times its size, and
SMALL_DOCUMENT_EXPANSION bytes whatever its size, as the C++ reader allows."""
_ELEMENT_BYTES = 32
"""About what a list's element or a record's field takes when it is copied, besides its texts."""


def _shown(text, limit=80):
    """`text` on one line: every character that does not print escaped, and
    cut after `limit` characters."""
    text = str(text)
    shown = "".join(c if c.isprintable() else c.encode("unicode_escape", "backslashreplace").decode("ascii")
                    for c in text[:limit])
    return shown + ("..." if len(text) > limit else "")


class FormError(ValueError):
    """A file that is not a kivo document this reader reads, or that breaks
    the form; `place` names where, outermost first. Its text is one line."""

    def __init__(self, what):
        super().__init__(what)
        self.what, self.place = what, []

    def __str__(self):
        text = f"at /{'/'.join(self.place)}: {self.what}" if self.place else self.what
        return _shown(text, len(text))


class _MissingMember(FormError, KeyError):
    """A member that a document's map lacks (a KeyError too, as Mapping.get wants)."""


class _Expanded(FormError):
    """A document that copies more out of its tables than it may: the whole
    message, not placed at a field."""

    def __str__(self):
        return self.what


def _expect(condition, what):
    if not condition:
        raise FormError(what)


def _tag(item):
    """The number and content of a tagged item."""
    return getattr(item, "tag", None), getattr(item, "value", None)


def _decode(data):
    """The one CBOR item that `data` (bytes or a view of them) holds, by the
    form's rules (see _item). Its byte strings stay views of `data`, so a
    typed array views the file's bytes."""
    try:
        item, end = _item(memoryview(data), 0)
    except RecursionError:
        raise FormError("arrays nested too deeply") from None
    _expect(end == len(data), f"byte {end}: bytes after the end of the CBOR item")
    return item


def _item(buffer, at):
    """The CBOR item at byte `at` of `buffer` and the byte after it. Only
    what the form holds is taken: definite lengths; maps keyed by texts, none
    twice; tags 24 and the typed arrays', each around a byte string; false,
    true and null. Everything a count claims must fit in the bytes left, so
    nothing grows past a small multiple of `buffer`."""
    start, size = at, len(buffer)
    if at >= size:
        raise FormError(f"truncated at byte {at}")
    initial = buffer[at]
    major, argument, at = initial >> 5, initial & 31, at + 1
    if argument >= 24:
        major, argument, at = _head(buffer, start)
    if major == 0:
        return argument, at
    if major == 1:
        return -1 - argument, at
    if major == 3:
        if argument > size - at:
            raise FormError(f"truncated at byte {size}")
        return _text(buffer[at:at + argument], at), at + argument
    if major == 4:
        if argument > size - at:
            raise FormError(f"byte {start}: an array of {argument} elements cannot fit in the {size - at} bytes left")
        items = []
        append = items.append
        for _ in range(argument):
            item, at = _item(buffer, at)
            append(item)
        return items, at
    if major == 6:
        if argument not in _TAGS:
            raise FormError(f"byte {start}: tag {argument}, which the form never holds")
        if at >= size:
            raise FormError(f"truncated at byte {at}")
        initial = buffer[at]
        length, content = initial & 31, at + 1
        if initial >> 5 != 2 or length >= 24:
            content_major, length, content = _head(buffer, at)
            if content_major != 2:
                raise FormError(f"byte {start}: tag {argument} around no byte string")
        if length > size - content:
            raise FormError(f"truncated at byte {size}")
        return cbor2.CBORTag(argument, buffer[content:content + length]), content + length
    if major == 2:
        if argument > size - at:
            raise FormError(f"truncated at byte {size}")
        return buffer[at:at + argument], at + argument
    if major == 5:
        if 2 * argument > size - at:
            raise FormError(f"byte {start}: a map of {argument} members cannot fit in the {size - at} bytes left")
        members = {}
        for _ in range(argument):
            key_at = at
            key, at = _item(buffer, at)
            if not isinstance(key, str):
                raise FormError(f"byte {key_at}: a map key that is no text")
            if key in members:
                raise FormError(f"byte {key_at}: a second member {_shown(key)}")
            members[key], at = _item(buffer, at)
        return members, at
    if at != start + 1 or not 20 <= argument <= 22:
        raise FormError(f"byte {start}: a float or simple value, which the form never holds")
    return (False, True, None)[argument - 20], at


def _text(content, at):
    try:
        return str(content, "utf-8")
    except UnicodeDecodeError:
        raise FormError(f"byte {at}: a text that is no UTF-8") from None


def column(item):
    """Returns a typed array as a numpy array (a view of its bytes)."""
    tag, value = _tag(item)
    if not (tag in _DTYPES and isinstance(value, (bytes, memoryview))):
        raise FormError(f"expected a typed array, found {item!r:.60}")
    if len(value) % np.dtype(_DTYPES[tag]).itemsize:
        raise FormError(f"a typed array of {len(value)} bytes is no whole number of "
                        f"{np.dtype(_DTYPES[tag]).itemsize}-byte numbers")
    return np.frombuffer(value, dtype=_DTYPES[tag])


_FORMATS = {64: "B", 69: "H", 70: "I", 71: "Q", 72: "b", 77: "h", 78: "i", 79: "q"}
"""The format of each typed array's numbers for memoryview.cast, on a little-endian machine."""


def _numbers(item):
    """The numbers of a typed array as a list of integers: what
    column(item).tolist() gives, several times faster for a short array."""
    tag, value = _tag(item)
    if sys.byteorder == "little" and tag in _FORMATS and isinstance(value, memoryview) and value.contiguous:
        if len(value) % struct.calcsize(_FORMATS[tag]) == 0:
            return value.cast(_FORMATS[tag]).tolist()
    return column(item).tolist()


def embedded(item):
    """Returns the value inside an embedded item."""
    tag, value = _tag(item)
    if not (tag == _EMBEDDED and isinstance(value, (bytes, memoryview))):
        raise FormError(f"expected an embedded item, found {item!r:.60}")
    return _decode(value)


def part(item):
    """Returns a document's part: the value inside it when it is an embedded
    item (as every part of a version-3 document is), else the item itself."""
    tag, _ = _tag(item)
    return embedded(item) if tag == _EMBEDDED else item


def _head(buffer, at):
    """The major type and argument of the CBOR head at byte `at`, and the byte after the head."""
    _expect(at < len(buffer), f"truncated at byte {at}")
    initial = buffer[at]
    major, info = initial >> 5, initial & 31
    if info < 24:
        return major, info, at + 1
    _expect(info <= 27, f"byte {at}: an indefinite length or a reserved head (0x{initial:02X})")
    end = at + 1 + (1 << (info - 24))
    _expect(end <= len(buffer), f"truncated at byte {at}")
    return major, int.from_bytes(buffer[at + 1:end], "big"), end


def _skip(buffer, at):
    """The byte after the CBOR item at byte `at`, found from its heads alone."""
    items = 1
    while items:
        major, argument, at = _head(buffer, at)
        items -= 1
        if major in (2, 3):
            at += argument
        elif major in (4, 5, 6):
            items += argument if major == 4 else 2 * argument if major == 5 else 1
    _expect(at <= len(buffer), f"truncated at byte {len(buffer)}")
    return at


def _members(buffer, at):
    """The name of each member of the CBOR map at byte `at` and where its value lies."""
    major, count, at = _head(buffer, at)
    _expect(major == 5, f"byte {at}: expected a map")
    for _ in range(count):
        major, length, at = _head(buffer, at)
        _expect(major == 3 and at + length <= len(buffer), f"byte {at}: expected a member name (a text)")
        name = _text(buffer[at:at + length], at)
        end = _skip(buffer, at + length)
        yield name, at + length, end
        at = end


class _Map(Mapping):
    """A CBOR map in a file, its members decoded each time they are asked for:
    a map as a _Map, an embedded item as its tag around its bytes (undecoded),
    anything else by _decode. Finding the members steps over each one's value
    by the lengths in its heads, without decoding it."""

    def __init__(self, buffer, at):
        self._buffer, self._spans = buffer, {}
        for name, start, end in _members(buffer, at):
            _expect(name not in self._spans, f"byte {start}: a second member {_shown(name)}")
            self._spans[name] = (start, end)
        self.end = end if self._spans else _head(buffer, at)[2]

    def __getitem__(self, name):
        if name not in self._spans:
            raise _MissingMember(f"no member {name}")
        start, end = self._spans[name]
        major, argument, content = _head(self._buffer, start)
        if major == 5:
            return _Map(self._buffer, start)
        if major == 6 and argument == _EMBEDDED:
            major, length, content = _head(self._buffer, content)
            _expect(major == 2 and content + length == end, f"byte {start}: an embedded item that holds no byte string")
            return cbor2.CBORTag(_EMBEDDED, self._buffer[content:end])
        return _decode(self._buffer[start:end])

    def __iter__(self):
        return iter(self._spans)

    def __len__(self):
        return len(self._spans)


def _read(path):
    """The document in the file at `path`, its members decoded when they are asked for."""
    try:
        with open(path, "rb") as file:
            # A file is mapped, not read: only the parts asked for are touched.
            # A pipe, or anything else without a size, is read whole.
            mapped = os.fstat(file.fileno()).st_size > 0
            buffer = memoryview(mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) if mapped else file.read())
    except OSError as error:
        raise FormError(f"{path}: cannot read: {error.strerror}") from None
    _expect(bytes(buffer[:64]).lstrip()[:1] != b"{",
            f"{path}: not a kivo document in the compact form: it holds JSON text")
    try:
        name, start, end = next(_members(buffer, 0))
        kind = _decode(buffer[start:end]) if name == "format" else None
    except (FormError, StopIteration):
        kind = None
    _expect(isinstance(kind, str) and kind.startswith("kivo-"),
            f"{path}: not a kivo document: it is no CBOR map whose first member, format, names a kivo document kind")
    try:
        document = _Map(buffer, 0)
        _expect(document.end == len(buffer), f"byte {document.end}: bytes after the end of the document")
    except FormError as error:
        raise FormError(f"{path}: malformed {_shown(kind)} document: {error}") from None
    return document


def load(path, kind):
    """Returns the document in the file at `path`, checking its kind and
    version: a mapping of its members, each decoded when it is asked for (an
    embedded part as its tag around its bytes, for `part`)."""
    document = _read(path)
    _expect(document["format"] == kind, f"{path}: is a {_shown(document['format'])} document, expected {kind}")
    _expect(document.get("version") in (2, 3),
            f"{path}: version {_shown(document.get('version'))}, this reader reads versions 2 and 3")
    return document


class _Schema:
    """A document's schema: its records, choices and enumerations by name,
    each checked to be well formed and to name only what the schema holds."""

    def __init__(self, schema, whole=True):
        """`whole` unless `schema` holds only some records (version 2's), whose types are not checked."""
        _expect(isinstance(schema, Mapping), "the schema is not a map")
        self.records = {name: self._pairs(fields, name) for name, fields in _schema_map(schema, "records").items()}
        self.choices = {name: self._pairs(alternatives, name, lambda fields, name=name: self._pairs(fields, name))
                        for name, alternatives in _schema_map(schema, "choices").items()}
        self.enumerations = dict(_schema_map(schema, "enumerations"))
        _expect(all(isinstance(v, list) and all(isinstance(n, str) for n in v) for v in self.enumerations.values()),
                "the schema's enumerations are not arrays of names")
        _expect(not set(self.records) & set(self.choices) and not (set(self.records) | set(self.choices))
                & set(self.enumerations), "the schema gives two types one name")
        self.table_types = dict(self._pairs(schema.get("tables"), "tables")) if whole else {}
        self.body = self._pairs(schema.get("body"), "body") if whole else []
        self.row_type = _frozen(schema.get("rows"))
        if whole:
            members = ["tables", *(["rows"] if "rows" in schema else []), "body", "records", "choices", "enumerations"]
            _expect(list(schema) == members, f"the schema's members are {_shown(list(schema))}, expected {members}")
            for type_ in self._schema_types():
                self._check_type(type_)
        self._flat, self._names = {}, {}

    @staticmethod
    def _pairs(pairs, what, convert=None):
        """The schema's array of [name, x] as (name, x) pairs, each x made
        hashable (or converted); no name twice."""
        _expect(isinstance(pairs, list) and all(isinstance(p, list) and len(p) == 2 and isinstance(p[0], str)
                                                for p in pairs),
                f"the schema's {_shown(what)} is not an array of [name, type] pairs")
        _expect(len({name for name, _ in pairs}) == len(pairs), f"the schema's {_shown(what)} names a field twice")
        return [(name, convert(x) if convert else _frozen(x)) for name, x in pairs]

    def _schema_types(self):
        yield from self.table_types.values()
        yield from (type_ for _, type_ in self.body)
        yield from (type_ for fields in self.records.values() for _, type_ in fields)
        for alternatives in self.choices.values():
            yield from (type_ for _, fields in alternatives for _, type_ in fields)
        if self.row_type is not None:
            yield self.row_type

    def _check_type(self, type_):
        """Refuses a type that names nothing the schema holds, or has the wrong arguments."""
        if isinstance(type_, str):
            _expect(type_ in _LEAVES or type_ in self.records or type_ in self.choices or type_ in self.enumerations,
                    f"the schema names an unknown type {_shown(type_)}")
            return
        _expect(isinstance(type_, tuple) and type_ and type_[0] in _ARGUMENTS and len(type_) == 1 + len(
            _ARGUMENTS[type_[0]]), f"the schema holds a type of unknown form: {_shown(type_)}")
        for argument, what in zip(type_[1:], _ARGUMENTS[type_[0]]):
            if what == "type":
                self._check_type(argument)
            elif what == "count":
                _expect(type(argument) is int and argument >= 0,
                        f"the schema holds a type of unknown form: {_shown(type_)}")
            else:
                _expect(argument in self.table_types or not self.table_types,
                        f"the schema holds a type of unknown form: {_shown(type_)}")

    def is_leaf(self, type_):
        return type_ in _LEAVES or type_ in self.enumerations or (isinstance(type_, tuple) and type_[0] == "table")

    def is_flat(self, type_):
        if type_ not in self._flat:
            self._flat[type_] = False  # a record that holds itself is not flat
            if self.is_leaf(type_):
                flat = True
            elif type_ in self.records:
                flat = all(self.is_flat(t) for _, t in self.records[type_])
            elif type_ in self.choices:
                flat = all(self.is_flat(t) for _, fields in self.choices[type_] for _, t in fields)
            elif isinstance(type_, tuple) and len(type_) == 2 and type_[0] in ("optional", "sequence"):
                flat = self.is_flat(type_[1]) if type_[0] == "optional" else self.is_leaf(type_[1])
            else:
                flat = False
            self._flat[type_] = flat
        return self._flat[type_]

    def column_names(self, type_, name=""):
        """The names of the columns of a sequence of flat `type_`, as the
        format page lists them; `name` is the element's place ("" for the
        element itself)."""
        if self.is_leaf(type_):
            return [name or "(elements)"]
        if type_ in self.records:
            return [n for field, t in self.records[type_] for n in self.column_names(t, _joined(name, field))]
        if type_ in self.choices:
            return [_suffixed(name, "(alternative)"), *(
                n for alternative, fields in self.choices[type_] for field, t in fields
                for n in self.column_names(t, _joined(_joined(name, alternative), field)))]
        kind, inner = type_
        if kind == "optional":
            return [_suffixed(name, "(present)"), *self.column_names(inner, name)]
        return [_suffixed(name, "(n)"), name or "(elements)"]

    def named_columns(self, item, type_, convert=None):
        """The columns of a sequence of flat `type_` by name (see
        column_names), as numpy arrays (or what `convert` makes of each
        typed array); as many as the type has, no more."""
        if type_ not in self._names:
            _expect(self.is_flat(type_) and not self.is_leaf(type_), f"a sequence of {_name(type_)} is stored as no columns")
            # The columns of a record of leaves have one number per element each.
            even = type_ in self.records and all(self.is_leaf(t) for _, t in self.records[type_])
            self._names[type_] = self.column_names(type_), even
        names, even = self._names[type_]
        if not (isinstance(item, list) and len(item) == len(names)):
            raise FormError(f"expected the {len(names)} columns of a sequence of {_name(type_)}, found {item!r:.40}")
        columns = dict(zip(names, map(convert or column, item)))
        if even and len({len(c) for c in columns.values()}) > 1:
            raise FormError(f"the columns of a sequence of {_name(type_)} differ in length")
        return columns

    def record(self, name):
        """The fields of record `name`, which the schema must hold."""
        _expect(name in self.records, f"the schema holds no record {_shown(name)}")
        return self.records[name]

    def field(self, item, record, name):
        """Field `name` of record `record` stored as an array of its fields."""
        fields = self.record(record)
        _expect(name in [field for field, _ in fields], f"{record} has no field {name}")
        _expect(isinstance(item, list) and len(item) == len(fields),
                f"expected a {record}, an array of {len(fields)} fields, found {item!r:.40}")
        return item[[field for field, _ in fields].index(name)]


def _joined(name, field):
    return f"{name}.{field}" if name else field


def _suffixed(name, what):
    return f"{name} {what}" if name else what


class Report:
    """A profile report: the clock, the step table and each tile's samples as
    columns, and the steps' metadata lists. Each part is decoded on first use.

    `tiles` holds, per tile, `physical_tile` and the columns `step` (index
    into `steps`), `start_cycle` and `end_cycle`; `steps` holds the step
    table's columns by field name, `texts` every text of the file, and
    `annotations` each metadata list as (name, value) text pairs (a step's
    `metadata` column indexes it). Every name comes from the file's schema.
    A part is checked as it is read, and only then: to_json reads and checks
    every part of a file."""

    def __init__(self, document):
        self._document = document
        self.version = document["version"]
        self._schema = _Schema(document["schema"] if self.version == 3 else _VERSION2_SCHEMA, self.version == 3)
        self.clock_hz = self._part(document["clock_hz"])
        _expect(type(self.clock_hz) is int and self.clock_hz >= 0, "clock_hz is not an unsigned integer")

    def _part(self, item):
        """A part of the document: every part of version 3 is an embedded item."""
        return embedded(item) if self.version == 3 else part(item)

    @cached_property
    def texts(self):
        texts = self._part(self._document["texts"])
        _expect(isinstance(texts, list) and all(isinstance(t, str) for t in texts), "texts is not an array of texts")
        return texts

    @cached_property
    def steps(self):
        return self._schema.named_columns(self._part(self._document["tables"]["steps"]), "ProfileStep")

    @cached_property
    def tiles(self):
        tiles = []
        schema, fields = self._schema, self._schema.record("TileProfile")
        stored = self._part(self._document["tiles"])
        _expect(isinstance(stored, list), "tiles is not an array")
        for item in stored:
            _expect(isinstance(item, list) and len(item) == len(fields),
                    f"expected a TileProfile, an array of {len(fields)} fields, found {item!r:.40}")
            tile = {}
            for value, (name, type_) in zip(item, fields):
                if schema.is_leaf(type_):
                    _expect(type(value) is int, f"{name} is not an integer")
                    tile[name] = value
                elif isinstance(type_, tuple) and type_[0] == "sequence":
                    tile.update(schema.named_columns(value, type_[1]))
                else:
                    tile[name] = value
            tiles.append(tile)
        return tiles

    @cached_property
    def annotations(self):
        texts, lists = self.texts, self._part(self._document["tables"]["annotations"])
        _expect(isinstance(lists, list), "the annotations table is not an array")
        annotations = []
        for stored in lists:
            numbers = list(self._schema.named_columns(stored, "ProfileMetadata", _numbers).values())
            if any(c and (min(c) < 0 or max(c) >= len(texts)) for c in numbers):
                raise FormError(f"an annotation names no text of the {len(texts)}")
            annotations.append([tuple(texts[n] for n in entry) for entry in zip(*numbers)])
        return annotations

    def step_names(self, indices):
        """The operation text of each step index in `indices`."""
        operation, texts = self.steps["operation"], self.texts
        return [texts[i] for i in operation[indices].tolist()]

    def metadata(self, step):
        """The metadata of step index `step` as a dict of name to value texts
        (the last value of a name that the list holds twice)."""
        return dict(self.annotations[self.steps["metadata"][step]])

    def steps_frame(self):
        """The step table as a pandas DataFrame, a row per step and a column
        per field of the schema's ProfileStep: texts and enumeration values
        as categories, table indices and integers as numbers."""
        import pandas

        return pandas.DataFrame({name: self._frame_column(self.steps[name], type_)
                                 for name, type_ in self._schema.record("ProfileStep")})

    def samples_frame(self):
        """Every tile's samples as one pandas DataFrame, a row per sample:
        `physical_tile`, `step` (index into steps_frame()), `operation` (the
        step's name, a category), `start_cycle` and `end_cycle` as stored,
        `start`, the start on the tile's counter unwrapped (its first start
        plus each start's distance mod 2**32 from the one before, so that it
        keeps growing across the wrap), and `cycles` (sample_cycles)."""
        import pandas

        tiles = self.tiles
        step = np.concatenate([t["step"].astype(np.int64) for t in tiles] or [np.empty(0, np.int64)])
        steps = len(self.steps["operation"])
        _expect(not len(step) or (step.min() >= 0 and step.max() < steps), f"a sample names no step of the {steps}")
        joined = {name: np.concatenate([t[name].astype(np.int64) for t in tiles] or [np.empty(0, np.int64)])
                  for name in ("start_cycle", "end_cycle")}
        return pandas.DataFrame({
            "physical_tile": np.repeat(np.array([t["physical_tile"] for t in tiles], dtype=np.int64),
                                       [len(t["step"]) for t in tiles]),
            "step": step,
            "operation": self._frame_column(self.steps["operation"][step], "text"),
            **joined,
            "start": np.concatenate([_unwrapped(t["start_cycle"]) for t in tiles] or [np.empty(0, np.int64)]),
            "cycles": (joined["end_cycle"] - joined["start_cycle"]) % COUNTER_RANGE,
        })

    def _frame_column(self, numbers, type_):
        """A column of the frames: texts and enumeration values as categories
        of the names the numbers stand for, other leaves as numbers."""
        import pandas

        if type_ != "text" and type_ not in self._schema.enumerations:
            return numbers.astype(np.int64) if numbers.dtype != np.uint64 else numbers
        names = self.texts if type_ == "text" else self._schema.enumerations[type_]
        used, codes = np.unique(numbers, return_inverse=True)
        _expect(not len(used) or (int(used[0]) >= 0 and int(used[-1]) < len(names)),
                f"a number outside the {len(names)} values of {_name(type_)}")
        categories = [names[n] for n in used.tolist()]
        if len(set(categories)) < len(categories):  # a text given twice: categories must differ
            return pandas.Categorical([categories[c] for c in codes.tolist()])
        return pandas.Categorical.from_codes(codes, categories=categories)


def _unwrapped(starts):
    """The starts of a tile's samples on its counter, unwrapped: the first,
    then each one's distance mod 2**32 from the one before added up."""
    starts = starts.astype(np.int64)
    return starts[:1].sum() + np.cumsum(np.diff(starts, prepend=starts[:1]) % COUNTER_RANGE)


def read_report(path):
    """Reads a kivo-profile-report (see Report)."""
    return Report(load(path, "kivo-profile-report"))


def sample_cycles(tile):
    """Returns the cycles of each sample of `tile` (an entry of Report.tiles)
    as an int64 array: (end_cycle - start_cycle) mod 2**32, right for a sample
    that crosses the counter's wrap (end below start) and whatever width the
    columns are stored in."""
    start = tile["start_cycle"].astype(np.int64)
    end = tile["end_cycle"].astype(np.int64)
    return (end - start) % COUNTER_RANGE


def read_allocations(path):
    """Reads the allocations of a kivo-program as columns, named as the
    format page names the columns of an Allocation from the file's schema:
    `tensor`, ..., `kind (alternative)` holds each allocation's kind number
    (see ALLOCATION_KINDS), `kind.exchange_staging.phase` the phase of each
    staging allocation."""
    document = load(path, "kivo-program")
    version = document["version"]
    schema = _Schema(document["schema"] if version == 3 else _VERSION2_SCHEMA, version == 3)
    graph = embedded(document["graph"])
    schedule = schema.field(graph, "ExecutableGraph", "schedule")
    return schema.named_columns(schema.field(schedule, "Schedule", "allocations"), "Allocation")


def _schema_map(schema, key):
    value = schema.get(key)
    _expect(isinstance(value, Mapping), f"the schema's {key} is not a map")
    return value


def _frozen(type_):
    """A schema type with its arrays as tuples, so that it can key a dict."""
    return tuple(map(_frozen, type_)) if isinstance(type_, list) else type_


def _weight(value):
    """About the bytes a copy of `value`, a table's row in its JSON form,
    takes: its texts, and a few words for each element and field."""
    if isinstance(value, str):
        return len(value.encode("utf-8", "surrogatepass"))
    if isinstance(value, list):
        return _ELEMENT_BYTES * len(value) + sum(map(_weight, value))
    if isinstance(value, dict):
        return _ELEMENT_BYTES * len(value) + sum(map(_weight, value.values()))
    return 0


class _Expander(_Schema):
    """Expands a version-3 document to its JSON form, guided by its schema."""

    def __init__(self, document):
        super().__init__(document["schema"])
        schema = document["schema"]
        members = [*_MEMBERS, *(["rows"] if "rows" in schema else []), *(name for name, _ in self.body)]
        _expect(list(document) == members, f"the document's members are {_shown(list(document))}, "
                f"its schema gives {_shown(members)}")
        _expect(isinstance(document["tables"], Mapping) and list(document["tables"]) == list(self.table_types),
                f"the tables are not those the schema lists: {_shown(list(self.table_types))}")
        self.document, self._tables, self._row_weights = document, {}, {}
        self._limit = max(EXPANSION * document.end, SMALL_DOCUMENT_EXPANSION)
        self._size, self._expanded = document.end, 0
        texts = self._within("texts", lambda: embedded(document["texts"]))
        _expect(isinstance(texts, list) and all(isinstance(t, str) for t in texts), "texts is not an array of texts")
        self.texts = texts
        self._text_weights = np.array([len(t.encode("utf-8")) for t in texts], dtype=np.int64)
        rows = self._within("rows", lambda: embedded(document["rows"])) if "rows" in schema else []
        _expect(isinstance(rows, list), "rows is not an array")
        self.rows = rows
        self.row_numbers = [None, *range(len(rows))]  # a row's number in a column is its index plus 1, 0 for none
        self.rows_by_index = self.row_numbers[1:]

    def json_form(self):
        """The whole document as the JSON form holds it. Every part is read
        and checked, the tables and rows too where nothing uses them."""
        form = {"format": self.document["format"], "version": 1}
        for name in self.table_types:
            self._within("tables", lambda: self._table(name))
        rows = self._within("rows", lambda: [self.value(row, self.row_type) for row in self.rows])
        if "rows" in self.document:
            form["rows"] = rows
        for name, type_ in self.body:
            form[name] = self._within(name, lambda: self.value(self.document[name], type_))
        return form

    @staticmethod
    def _within(place, expand):
        """What `expand()` gives; a fault it finds is placed under `place`."""
        try:
            return expand()
        except FormError as error:
            error.place.insert(0, _shown(place))
            raise

    def _expand(self, weight):
        """Counts `weight` more bytes copied out of the tables; refuses the
        document once they pass its limit."""
        self._expanded += weight
        if self._expanded > self._limit:
            raise _Expanded(f"the document expands past {self._limit} bytes when read: its {self._size} bytes name "
                            "texts and records of its tables more often than a document of the tool does")

    # -- leaves: a number that stands for a value
    def _leaf_values(self, type_):
        """The values a non-integer leaf's numbers stand for, by number; None for an integer."""
        if type_ == "bool":
            return [False, True]
        if type_ == "text":
            return self.texts
        if type_ == "row":
            return self.row_numbers
        if type_ in self.enumerations:
            return self.enumerations[type_]
        if isinstance(type_, tuple) and type_[0] == "table":
            return self._table(type_[1])
        return None

    def _leaf_weights(self, type_):
        """What a copy of each value of leaf `type_` weighs, by number; None when it copies nothing."""
        if type_ == "text":
            return self._text_weights
        if isinstance(type_, tuple) and type_[0] == "table":
            return self._row_weights[type_[1]]
        return None

    def _leaf_column(self, numbers, type_):
        """The values of a column of numbers of leaf `type_`."""
        if not len(numbers):
            return []
        low, high = int(numbers.min()), int(numbers.max())
        if type_ in _INTEGERS:
            if not (_INTEGERS[type_][0] <= low and high <= _INTEGERS[type_][1]):
                raise FormError(f"a number outside {type_}")
            return numbers.tolist()
        values = self._leaf_values(type_)
        if not (0 <= low and high < len(values)):
            raise FormError(f"a number outside the {len(values)} values of {_name(type_)}")
        weights = self._leaf_weights(type_)
        if weights is not None:
            self._expand(int(weights[numbers].sum()))
        return [values[n] for n in numbers.tolist()]

    def _leaf(self, item, type_):
        """The value of leaf `type_` stored where it stands."""
        if type_ == "bool":
            if not isinstance(item, bool):
                raise FormError(f"expected false or true, found {item!r:.40}")
            return item
        if type_ == "row" and item is None:
            return None
        if type(item) is not int:
            raise FormError(f"expected an integer ({_name(type_)}), found {item!r:.40}")
        if type_ in _INTEGERS:
            if not (_INTEGERS[type_][0] <= item <= _INTEGERS[type_][1]):
                raise FormError(f"{item} is outside {type_}")
            return item
        values = self.rows_by_index if type_ == "row" else self._leaf_values(type_)
        if not (0 <= item < len(values)):
            raise FormError(f"{item} is outside the {len(values)} values of {_name(type_)}")
        weights = self._leaf_weights(type_)
        if weights is not None:
            self._expand(int(weights[item]))
        return values[item]

    def _table(self, name):
        """The rows of table `name`, expanded once."""
        if name not in self._tables:
            _expect(name in self.table_types, f"no table {_shown(name)}")
            self._tables[name] = None  # a table that names itself finds this
            type_ = self.table_types[name]
            stored = self._within(name, lambda: embedded(self.document["tables"][name]))
            if type_ in self.records and self.is_flat(type_):
                rows = self._within(name, lambda: self._sequence(stored, type_))
            else:
                _expect(isinstance(stored, list), f"table {_shown(name)} is not an array of rows")
                rows = [self._within(f"{name}/{i}", lambda: self.value(row, type_)) for i, row in enumerate(stored)]
            self._tables[name] = rows
            self._row_weights[name] = np.array([_weight(row) for row in rows], dtype=np.int64)
        _expect(self._tables[name] is not None, f"table {_shown(name)} names its own rows")
        return self._tables[name]

    # -- values where they stand
    def value(self, item, type_):
        """The JSON form of `item`, stored as a `type_`."""
        if self.is_leaf(type_):
            return self._leaf(item, type_)
        if type_ in self.records:
            fields = self.records[type_]
            if not (isinstance(item, list) and len(item) == len(fields)):
                raise FormError(f"expected a {_shown(type_)}, an array of {len(fields)} fields, found {item!r:.40}")
            return self._fields(item, fields)
        if type_ in self.choices:
            alternatives = self.choices[type_]
            if not (isinstance(item, list) and item and type(item[0]) is int and 0 <= item[0] < len(alternatives)):
                raise FormError(f"expected a {_shown(type_)}: the number of one of its {len(alternatives)} "
                                "alternatives, then its fields")
            name, fields = alternatives[item[0]]
            if len(item) != 1 + len(fields):
                raise FormError(f"alternative {_shown(name)} of {_shown(type_)} has {len(fields)} fields")
            return {name: self._within(name, lambda: self._fields(item[1:], fields))}
        if not (isinstance(type_, tuple) and type_):
            raise FormError(f"unknown type {_name(type_)}")
        kind, *arguments = type_
        if kind == "optional":
            return None if item is None else self.value(item, arguments[0])
        if kind == "sequence":
            return self._sequence(item, arguments[0])
        if kind == "embedded":
            return self.value(embedded(item), arguments[0])
        if kind == "text_map":
            _expect(isinstance(item, list) and len(item) % 2 == 0, "expected an array of keys and values")
            texts = [self._leaf(t, "text") for t in item]
            keys = texts[0::2]
            self._in_key_order([key.encode("utf-8", "surrogatepass") for key in keys], keys)
            return dict(zip(keys, texts[1::2]))
        if not isinstance(item, list):
            raise FormError(f"expected an array for {_name(type_)}, found {item!r:.40}")
        if kind == "array":
            if len(item) != arguments[1]:
                raise FormError(f"expected {arguments[1]} values, found {len(item)}")
            return [self._within(i, lambda: self.value(x, arguments[0])) for i, x in enumerate(item)]
        if kind == "pair":
            if len(item) != 2:
                raise FormError(f"expected a pair, found {len(item)} values")
            return [self.value(x, t) for x, t in zip(item, arguments)]
        entries = [self._within(i, lambda: self.value(x, ("pair", *arguments))) for i, x in enumerate(item)]
        keys = [key for key, _ in entries]
        self._in_key_order(keys, keys)
        return entries

    @staticmethod
    def _in_key_order(keys, shown):
        """Refuses a map whose `keys` are not in increasing order, or hold one twice."""
        for i in range(1, len(keys)):
            _expect(keys[i - 1] != keys[i], f"duplicate key {_shown(json.dumps(shown[i], ensure_ascii=False))}")
            _expect(keys[i - 1] < keys[i], f"key {_shown(json.dumps(shown[i], ensure_ascii=False))} comes after "
                    f"{_shown(json.dumps(shown[i - 1], ensure_ascii=False))}: a map's keys are in key order")

    def _fields(self, items, fields):
        return {name: self._within(name, lambda: self.value(item, type_)) for item, (name, type_) in zip(items, fields)}

    # -- sequences: typed arrays, columns or arrays
    def _sequence(self, item, type_):
        if self.is_leaf(type_):
            return self._leaf_column(column(item), type_)
        if self.is_flat(type_):
            if not (isinstance(item, list) and item):
                raise FormError(f"expected the columns of a sequence of {_name(type_)}")
            columns = _Columns([column(c) for c in item])
            values = self._columns(columns, type_, len(columns.columns[0]))
            if columns.taken != len(columns.columns):
                raise FormError(f"{len(columns.columns)} columns, a sequence of {_name(type_)} has {columns.taken}")
            return values
        if not isinstance(item, list):
            raise FormError(f"expected an array of {_name(type_)}")
        return [self._within(i, lambda: self.value(x, type_)) for i, x in enumerate(item)]

    def _columns(self, columns, type_, count):
        """The `count` values of flat `type_` whose columns come next."""
        if self.is_leaf(type_):
            return self._leaf_column(columns.take(count), type_)
        if type_ in self.records:
            return self._field_columns(columns, self.records[type_], count)
        if type_ in self.choices:
            alternatives = self.choices[type_]
            chosen = columns.take(count)
            if len(chosen) and (int(chosen.min()) < 0 or int(chosen.max()) >= len(alternatives)):
                raise FormError(f"an alternative outside the {len(alternatives)} of {_shown(type_)}")
            each = [iter(self._within(name, lambda: self._field_columns(columns, fields, int((chosen == i).sum()))))
                    for i, (name, fields) in enumerate(alternatives)]
            return [{alternatives[a][0]: next(each[a])} for a in chosen.tolist()]
        kind, inner = type_
        if kind == "optional":
            present = columns.take(count)
            _expect(not len(present) or (int(present.min()) >= 0 and int(present.max()) <= 1),
                    "a presence column holds a number other than 0 or 1")
            values = iter(self._columns(columns, inner, int(present.sum())))
            return [next(values) if p else None for p in present.tolist()]
        lengths = columns.take(count)
        _expect(not len(lengths) or int(lengths.min()) >= 0, "a column of lengths holds a negative number")
        lengths = lengths.tolist()
        values = self._leaf_column(columns.take(sum(lengths)), inner)
        ends = np.cumsum(lengths, dtype=np.uint64).tolist()
        return [values[end - n:end] for n, end in zip(lengths, ends)]

    def _field_columns(self, columns, fields, count):
        values = [self._within(name, lambda: self._columns(columns, type_, count)) for name, type_ in fields]
        names = [name for name, _ in fields]
        return [dict(zip(names, row)) for row in zip(*values)] if fields else [{} for _ in range(count)]


class _Columns:
    """The columns of a sequence, taken in order, each of a length known before it."""

    def __init__(self, columns):
        self.columns, self.taken = columns, 0

    def take(self, count):
        if self.taken >= len(self.columns):
            raise FormError(f"{len(self.columns)} columns are too few")
        found = self.columns[self.taken]
        if len(found) != count:
            raise FormError(f"column {self.taken} holds {len(found)} numbers, expected {count}")
        self.taken += 1
        return found


def _name(type_):
    return _shown(type_ if isinstance(type_, str) else json.dumps(type_))


def to_json(path):
    """Returns the JSON form of the version-3 document in the file at `path`,
    expanded from its schema, every part of it checked."""
    document = _read(path)
    kind = _shown(document["format"])
    _expect(document["format"] in KINDS, f"{path}: a {kind} document, a kind kivo does not write")
    version = document.get("version")
    _expect(version == 3 and type(version) is int,
            f"{path}: version {_shown(version, 20)}: to-json expands version 3, whose files carry their schema")
    try:
        return _Expander(document).json_form()
    except FormError as error:
        raise FormError(f"{path}: malformed {kind} document: {error}") from None
    except RecursionError:
        raise FormError(f"{path}: malformed {kind} document: nested too deeply") from None
    except MemoryError:
        raise FormError(f"{path}: out of memory while reading") from None


def main(arguments):
    parser = argparse.ArgumentParser(description="Reads kivo's compact binary files.")
    commands = parser.add_subparsers(dest="command", required=True)
    command = commands.add_parser("to-json", help="print the JSON form of a compact file (version 3)")
    command.add_argument("file")
    options = parser.parse_args(arguments)
    try:
        form = to_json(options.file)
    except FormError as error:
        print(f"kivo_columns: {error}", file=sys.stderr)
        return 1
    # Written through a buffer of its own: the encoder writes millions of
    # small pieces, and standard output may be unbuffered (PYTHONUNBUFFERED).
    try:
        with open(sys.stdout.fileno(), "w", encoding="utf-8", buffering=1 << 20, closefd=False) as out:
            json.dump(form, out, indent=2, ensure_ascii=False)
            out.write("\n")
    except BrokenPipeError:  # a reader that stopped early, such as `head`, wants no more
        _drop_output()
    except OSError as error:
        _drop_output()
        print(f"kivo_columns: standard output: cannot write: {error.strerror}", file=sys.stderr)
        return 1
    return 0


def _drop_output():
    """Points standard output at nothing, so that what is still buffered for
    it goes nowhere when the interpreter ends, and says nothing."""
    os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
