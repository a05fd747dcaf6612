"""Reads kivo's compact binary files (.cbor): any document of version 3 to
its JSON form, and a report's samples or a program's allocations as numpy
columns (versions 3 and 2). docs/binary-form.md describes the form.

A version-3 file carries its schema, so this reader expands any document
kind from the file alone:

    /usr/bin/python3 python/kivo_columns.py to-json FILE.cbor

prints the JSON document that `kivo ... -o x.json` writes for the same
result. From Python, every typed array becomes a numpy array that views the
file's bytes, and a part of the file is decoded only when it is asked for:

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

import argparse
import io
import json
import mmap
import os
import sys
from collections.abc import Mapping
from functools import cached_property

import cbor2
import numpy as np

COUNTER_RANGE = 1 << 32
"""The range of a tile's cycle counter, which wraps from 2**32 - 1 to 0."""
_DTYPES = {64: "u1", 69: "<u2", 70: "<u4", 71: "<u8", 72: "i1", 77: "<i2", 78: "<i4", 79: "<i8"}
_EMBEDDED = 24
STEP_KINDS = ("Exchange", "Compute", "Synchronization", "Idle")
ALLOCATION_KINDS = ("home", "home_alias", "exchange_staging")
STEP_FIELDS = ("local_index", "phase", "epoch", "operation", "kind", "kernel", "metadata")
"""The step table's columns in a version-2 file, which names them nowhere."""
_INTEGERS = {f"{sign}{bits}": (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if sign == "i" else (0, (1 << bits) - 1)
             for sign in "ui" for bits in (8, 16, 32, 64)}
_LEAVES = {*_INTEGERS, "bool", "text", "row"}
"""The leaves the schema names as they are; enumerations and `["table", t]` are leaves too."""
_ARGUMENTS = {"table": ("table",), "optional": ("type",), "sequence": ("type",), "embedded": ("type",),
              "array": ("type", "count"), "pair": ("type", "type"), "map": ("type", "type"), "text_map": ()}
"""The forms of the schema's compound types: what follows each one's name."""
_MEMBERS = ["format", "version", "schema", "texts", "tables"]
"""A version-3 document's first members; `rows` (where the kind has them) and the body follow."""


class FormError(ValueError):
    """A file that is not a kivo document this reader reads, or that breaks
    the form; `place` names where, outermost first."""

    def __init__(self, what):
        super().__init__(what)
        self.what, self.place = what, []

    def __str__(self):
        return f"at /{'/'.join(self.place)}: {self.what}" if self.place else self.what


class _MissingMember(FormError, KeyError):
    """A member that a document's map lacks (a KeyError too, as Mapping.get wants)."""


def _expect(condition, what):
    if not condition:
        raise FormError(what)


def _tag(item):
    """The number and content of a tagged item, whichever way the CBOR library gives it."""
    return getattr(item, "tag", None), getattr(item, "value", None)


def _decode(data):
    """The one CBOR item that `data` (bytes or a view of them) holds. Its byte
    strings stay views of `data`, so a typed array views the file's bytes."""
    try:
        item, end = _item(memoryview(data), 0)
    except RecursionError:
        raise FormError("arrays nested too deeply") from None
    _expect(end == len(data), f"byte {end}: bytes after the end of the CBOR item")
    return item


def _item(buffer, at):
    """The CBOR item at byte `at` of `buffer` and the byte after it."""
    start = at
    major, argument, at = _head(buffer, at)
    if major == 0:
        return argument, at
    if major == 1:
        return -1 - argument, at
    if major in (2, 3):
        _expect(at + argument <= len(buffer), f"truncated at byte {len(buffer)}")
        content = buffer[at:at + argument]
        return (content if major == 2 else _text(content, at)), at + argument
    if major == 4:
        items = []
        for _ in range(argument):
            item, at = _item(buffer, at)
            items.append(item)
        return items, at
    if major == 5:
        members = {}
        for _ in range(argument):
            key, at = _item(buffer, at)
            _expect(isinstance(key, (str, int)), f"byte {at}: a map key that is no text or integer")
            members[key], at = _item(buffer, at)
        return members, at
    if major == 6:
        item, at = _item(buffer, at)
        return cbor2.CBORTag(argument, item), at
    _expect(at == start + 1 and 20 <= argument <= 22,
            f"byte {start}: a float or simple value, which the form never holds")
    return (False, True, None)[argument - 20], at


def _text(content, at):
    try:
        return str(content, "utf-8")
    except UnicodeDecodeError:
        raise FormError(f"byte {at}: a text that is no UTF-8") from None


def _decode_many(data):
    """What _decode gives, by the CBOR library: several times faster for a
    part of many small items (texts, metadata lists), whose bytes it copies."""
    stream = io.BytesIO(data)
    try:
        item = cbor2.CBORDecoder(stream).decode()
    except (cbor2.CBORDecodeError, ValueError, TypeError, OverflowError, RecursionError) as error:
        raise FormError(f"malformed CBOR: {error}") from None
    _expect(stream.tell() == len(data), f"byte {stream.tell()}: bytes after the end of the CBOR item")
    return item


def column(item):
    """Returns a typed array as a numpy array (a view of its bytes)."""
    tag, value = _tag(item)
    _expect(tag in _DTYPES and isinstance(value, (bytes, memoryview)), f"expected a typed array, found {item!r:.60}")
    _expect(len(value) % np.dtype(_DTYPES[tag]).itemsize == 0, f"a typed array of {len(value)} bytes is "
            f"no whole number of {np.dtype(_DTYPES[tag]).itemsize}-byte numbers")
    return np.frombuffer(value, dtype=_DTYPES[tag])


def embedded(item):
    """Returns the value inside an embedded item."""
    tag, value = _tag(item)
    _expect(tag == _EMBEDDED and isinstance(value, (bytes, memoryview)),
            f"expected an embedded item, found {item!r:.60}")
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
            _expect(name not in self._spans, f"byte {start}: a second member {name}")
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


def _many(item):
    """A part of many small items: what part gives, by _decode_many."""
    tag, value = _tag(item)
    return _decode_many(value) if tag == _EMBEDDED and isinstance(value, (bytes, memoryview)) else part(item)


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
        raise FormError(f"{path}: malformed {kind} document: {error}") from None
    return document


def load(path, kind):
    """Returns the document in the file at `path`, checking its kind and
    version: a mapping of its members, each decoded when it is asked for (an
    embedded part as its tag around its bytes, for `part`)."""
    document = _read(path)
    _expect(document["format"] == kind, f"{path}: is a {document['format']} document, expected {kind}")
    _expect(document.get("version") in (2, 3),
            f"{path}: version {document.get('version')}, this reader reads versions 2 and 3")
    return document


class Report:
    """A profile report: the clock, the step table and each tile's samples as
    columns, and the steps' metadata lists. Each part is decoded on first use.

    `tiles` holds, per tile, `physical_tile` and the columns `step` (index
    into `steps`), `start_cycle` and `end_cycle`; `steps` holds the step
    table's columns by field name, `texts` every text of the file, and
    `annotations` each metadata list as (name, value) text pairs (a step's
    `metadata` column indexes it)."""

    def __init__(self, document):
        self._document = document
        self.clock_hz = part(document["clock_hz"])

    @cached_property
    def texts(self):
        return _many(self._document["texts"])

    @cached_property
    def steps(self):
        schema = self._document.get("schema")
        names = [name for name, _ in schema["records"]["ProfileStep"]] if schema else STEP_FIELDS
        columns = part(self._document["tables"]["steps"])
        _expect(len(columns) == len(names), f"the step table has {len(columns)} columns, expected {len(names)}")
        return dict(zip(names, map(column, columns)))

    @cached_property
    def tiles(self):
        tiles = []
        for physical_tile, samples in part(self._document["tiles"]):
            step, start, end = map(column, samples)
            tiles.append({"physical_tile": physical_tile, "step": step, "start_cycle": start, "end_cycle": end})
        return tiles

    @cached_property
    def annotations(self):
        texts = self.texts
        return [[(texts[n], texts[v]) for n, v in zip(column(names).tolist(), column(values).tolist())]
                for names, values in _many(self._document["tables"]["annotations"])]

    def step_names(self, indices):
        """The operation text of each step index in `indices`."""
        operation, texts = self.steps["operation"], self.texts
        return [texts[i] for i in operation[indices].tolist()]

    def metadata(self, step):
        """The metadata of step index `step` as a dict of name to value texts
        (the last value of a name that the list holds twice)."""
        return dict(self.annotations[self.steps["metadata"][step]])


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
    """Reads the allocations of a kivo-program as columns by field name; `kind`
    holds each allocation's kind number (see ALLOCATION_KINDS)."""
    document = load(path, "kivo-program")
    schedule = embedded(document["graph"])[0]
    names = ("tensor", "tile", "address", "size", "live_from", "live_until", "kind", "alias_source", "staging_phase")
    return dict(zip(names, (column(c) for c in schedule[2])))


def _schema_map(schema, key):
    value = schema.get(key)
    _expect(isinstance(value, Mapping), f"the schema's {key} is not a map")
    return value


def _named(pairs, what, convert=None):
    """The schema's array of [name, x] as (name, x) pairs, each x made hashable (or converted)."""
    _expect(isinstance(pairs, list) and all(isinstance(p, list) and len(p) == 2 and isinstance(p[0], str)
                                            for p in pairs),
            f"the schema's {what} is not an array of [name, type] pairs")
    return [(name, convert(x) if convert else _frozen(x)) for name, x in pairs]


def _frozen(type_):
    """A schema type with its arrays as tuples, so that it can key a dict."""
    return tuple(map(_frozen, type_)) if isinstance(type_, list) else type_


class _Expander:
    """Expands a version-3 document to its JSON form, guided by its schema."""

    def __init__(self, document):
        schema = document["schema"]
        _expect(isinstance(schema, Mapping), "the schema is not a map")
        self.records = {name: _named(fields, name) for name, fields in _schema_map(schema, "records").items()}
        self.choices = {name: _named(alternatives, name, lambda fields, name=name: _named(fields, name))
                        for name, alternatives in _schema_map(schema, "choices").items()}
        self.enumerations = dict(_schema_map(schema, "enumerations"))
        _expect(all(isinstance(v, list) and all(isinstance(n, str) for n in v) for v in self.enumerations.values()),
                "the schema's enumerations are not arrays of names")
        self.table_types = dict(_named(schema.get("tables"), "tables"))
        self.body = _named(schema.get("body"), "body")
        self.row_type = _frozen(schema.get("rows"))
        for type_ in self._schema_types():
            self._check_type(type_)
        members = [*_MEMBERS, *(["rows"] if "rows" in schema else []), *(name for name, _ in self.body)]
        _expect(list(document) == members, f"the document's members are {list(document)}, its schema gives {members}")
        _expect(isinstance(document["tables"], Mapping) and list(document["tables"]) == list(self.table_types),
                f"the tables are not those the schema lists: {list(self.table_types)}")
        self.document, self._flat, self._tables = document, {}, {}
        texts = _many(document["texts"])
        _expect(isinstance(texts, list) and all(isinstance(t, str) for t in texts), "texts is not an array of texts")
        self.texts = texts
        rows = part(document["rows"]) if "rows" in schema else []
        _expect(isinstance(rows, list), "rows is not an array")
        self.rows = rows
        self.row_numbers = [None, *range(len(rows))]  # a row's number in a column is its index plus 1, 0 for none
        self.rows_by_index = self.row_numbers[1:]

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
                    f"the schema names an unknown type {type_}")
            return
        _expect(isinstance(type_, tuple) and type_ and type_[0] in _ARGUMENTS and len(type_) == 1 + len(
            _ARGUMENTS[type_[0]]), f"the schema holds a type of unknown form: {type_!r:.60}")
        for argument, what in zip(type_[1:], _ARGUMENTS[type_[0]]):
            if what == "type":
                self._check_type(argument)
            else:
                _expect(type(argument) is int and argument >= 0 if what == "count" else argument in self.table_types,
                        f"the schema holds a type of unknown form: {type_!r:.60}")

    def json_form(self):
        """The whole document as the JSON form holds it."""
        form = {"format": self.document["format"], "version": 1}
        if "rows" in self.document:
            form["rows"] = self._within("rows", lambda: [self.value(row, self.row_type) for row in self.rows])
        for name, type_ in self.body:
            form[name] = self._within(name, lambda: self.value(self.document[name], type_))
        return form

    @staticmethod
    def _within(place, expand):
        """What `expand()` gives; a fault it finds is placed under `place`."""
        try:
            return expand()
        except FormError as error:
            error.place.insert(0, str(place))
            raise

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

    def _is_leaf(self, type_):
        return type_ in _LEAVES or type_ in self.enumerations or (isinstance(type_, tuple) and type_[0] == "table")

    def _leaf_column(self, numbers, type_):
        """The values of a column of numbers of leaf `type_`."""
        if not len(numbers):
            return []
        low, high = int(numbers.min()), int(numbers.max())
        if type_ in _INTEGERS:
            _expect(_INTEGERS[type_][0] <= low and high <= _INTEGERS[type_][1], f"a number outside {type_}")
            return numbers.tolist()
        values = self._leaf_values(type_)
        _expect(0 <= low and high < len(values), f"a number outside the {len(values)} values of {_name(type_)}")
        return [values[n] for n in numbers.tolist()]

    def _leaf(self, item, type_):
        """The value of leaf `type_` stored where it stands."""
        if type_ == "bool":
            _expect(isinstance(item, bool), f"expected false or true, found {item!r:.40}")
            return item
        if type_ == "row" and item is None:
            return None
        _expect(type(item) is int, f"expected an integer ({_name(type_)}), found {item!r:.40}")
        if type_ in _INTEGERS:
            _expect(_INTEGERS[type_][0] <= item <= _INTEGERS[type_][1], f"{item} is outside {type_}")
            return item
        values = self.rows_by_index if type_ == "row" else self._leaf_values(type_)
        _expect(0 <= item < len(values), f"{item} is outside the {len(values)} values of {_name(type_)}")
        return values[item]

    def _table(self, name):
        """The rows of table `name`, expanded once."""
        if name not in self._tables:
            _expect(name in self.table_types, f"no table {name}")
            self._tables[name] = None  # a table that names itself finds this
            type_ = self.table_types[name]
            stored = self.document["tables"][name]
            if type_ in self.records and self._is_flat(type_):
                rows = self._within(name, lambda: self._sequence(part(stored), type_))
            else:
                stored = _many(stored)
                _expect(isinstance(stored, list), f"table {name} is not an array of rows")
                rows = [self._within(f"{name}/{i}", lambda: self.value(row, type_)) for i, row in enumerate(stored)]
            self._tables[name] = rows
        _expect(self._tables[name] is not None, f"table {name} names its own rows")
        return self._tables[name]

    # -- values where they stand
    def value(self, item, type_):
        """The JSON form of `item`, stored as a `type_`."""
        if self._is_leaf(type_):
            return self._leaf(item, type_)
        if type_ in self.records:
            fields = self.records[type_]
            _expect(isinstance(item, list) and len(item) == len(fields),
                    f"expected a {type_}, an array of {len(fields)} fields, found {item!r:.40}")
            return self._fields(item, fields)
        if type_ in self.choices:
            alternatives = self.choices[type_]
            _expect(isinstance(item, list) and item and type(item[0]) is int and 0 <= item[0] < len(alternatives),
                    f"expected a {type_}: the number of one of its {len(alternatives)} alternatives, then its fields")
            name, fields = alternatives[item[0]]
            _expect(len(item) == 1 + len(fields), f"alternative {name} of {type_} has {len(fields)} fields")
            return {name: self._within(name, lambda: self._fields(item[1:], fields))}
        _expect(isinstance(type_, tuple) and type_, f"unknown type {type_!r}")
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
            return dict(zip(texts[0::2], texts[1::2]))
        _expect(isinstance(item, list), f"expected an array for {_name(type_)}, found {item!r:.40}")
        if kind == "array":
            _expect(len(item) == arguments[1], f"expected {arguments[1]} values, found {len(item)}")
            return [self._within(i, lambda: self.value(x, arguments[0])) for i, x in enumerate(item)]
        if kind == "pair":
            _expect(len(item) == 2, f"expected a pair, found {len(item)} values")
            return [self.value(x, t) for x, t in zip(item, arguments)]
        return [self._within(i, lambda: self.value(x, ("pair", *arguments))) for i, x in enumerate(item)]

    def _fields(self, items, fields):
        return {name: self._within(name, lambda: self.value(item, type_)) for item, (name, type_) in zip(items, fields)}

    # -- sequences: typed arrays, columns or arrays
    def _sequence(self, item, type_):
        if self._is_leaf(type_):
            return self._leaf_column(column(item), type_)
        if self._is_flat(type_):
            _expect(isinstance(item, list) and item, f"expected the columns of a sequence of {_name(type_)}")
            columns = _Columns([column(c) for c in item])
            values = self._columns(columns, type_, len(columns.columns[0]))
            _expect(columns.taken == len(columns.columns),
                    f"{len(columns.columns)} columns, a sequence of {_name(type_)} has {columns.taken}")
            return values
        _expect(isinstance(item, list), f"expected an array of {_name(type_)}")
        return [self._within(i, lambda: self.value(x, type_)) for i, x in enumerate(item)]

    def _is_flat(self, type_):
        if type_ not in self._flat:
            self._flat[type_] = False  # a record that holds itself is not flat
            if self._is_leaf(type_):
                flat = True
            elif type_ in self.records:
                flat = all(self._is_flat(t) for _, t in self.records[type_])
            elif type_ in self.choices:
                flat = all(self._is_flat(t) for _, fields in self.choices[type_] for _, t in fields)
            elif isinstance(type_, tuple) and len(type_) == 2 and type_[0] in ("optional", "sequence"):
                flat = self._is_flat(type_[1]) if type_[0] == "optional" else self._is_leaf(type_[1])
            else:
                flat = False
            self._flat[type_] = flat
        return self._flat[type_]

    def _columns(self, columns, type_, count):
        """The `count` values of flat `type_` whose columns come next."""
        if self._is_leaf(type_):
            return self._leaf_column(columns.take(count), type_)
        if type_ in self.records:
            return self._field_columns(columns, self.records[type_], count)
        if type_ in self.choices:
            alternatives = self.choices[type_]
            chosen = columns.take(count)
            _expect(not len(chosen) or int(chosen.max()) < len(alternatives),
                    f"an alternative beyond the {len(alternatives)} of {type_}")
            each = [iter(self._within(name, lambda: self._field_columns(columns, fields, int((chosen == i).sum()))))
                    for i, (name, fields) in enumerate(alternatives)]
            return [{alternatives[a][0]: next(each[a])} for a in chosen.tolist()]
        kind, inner = type_
        if kind == "optional":
            present = columns.take(count)
            _expect(not len(present) or int(present.max()) <= 1, "a presence column holds a number other than 0 or 1")
            values = iter(self._columns(columns, inner, int(present.sum())))
            return [next(values) if p else None for p in present.tolist()]
        lengths = columns.take(count).tolist()
        values = self._leaf_column(columns.take(sum(lengths)), inner)
        ends = np.cumsum(lengths).tolist()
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
        _expect(self.taken < len(self.columns), f"{len(self.columns)} columns are too few")
        found = self.columns[self.taken]
        _expect(len(found) == count, f"column {self.taken} holds {len(found)} numbers, expected {count}")
        self.taken += 1
        return found


def _name(type_):
    return type_ if isinstance(type_, str) else json.dumps(type_)


def to_json(path):
    """Returns the JSON form of the version-3 document in the file at `path`,
    expanded from its schema."""
    document = _read(path)
    version = document.get("version")
    _expect(version == 3, f"{path}: version {version!r:.20}: to-json expands version 3, whose files carry their schema")
    try:
        return _Expander(document).json_form()
    except FormError as error:
        raise FormError(f"{path}: malformed {document['format']} document: {error}") from None
    except RecursionError:
        raise FormError(f"{path}: malformed {document['format']} document: nested too deeply") from None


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
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
