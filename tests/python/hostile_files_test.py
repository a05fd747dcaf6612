"""Hostile compact files read by both readers: the kivo command (C++) and
python/kivo_columns.py to-json must both refuse each file or both read it.
The Python reader refuses with one line and exit status 1, and grows by no
more than a small multiple of the file as it does.

    /usr/bin/python3 hostile_files_test.py KIVO WORKDIR

The files are made here from what the command writes: a report, a memory
profile and a program of a small example, each changed in one part. CBOR
is written with Debian's cbor2; what cbor2 cannot write (indefinite
lengths, a head that claims more than follows) is written as raw bytes.
"""

import os
import resource
import shutil
import subprocess
import sys

import cbor2
import numpy as np

READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python", "kivo_columns.py")
kivo, work = sys.argv[1:3]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
os.chdir(work)


def run(*arguments):
    subprocess.run([kivo, *arguments, "-q"], check=True, stdout=subprocess.DEVNULL)


run("example", "--tiles", "3", "--layers", "1", "-o", "program.cbor", "--host-result", "host.bin",
    "--granularity", "step")
run("profile", "layout", "program.cbor", "-g", "step", "-o", "layout.cbor")
run("profile", "decode", "layout.cbor", "host.bin", "--clock-hz", "1500000000", "-o", "report.cbor")
run("memory", "program.cbor", "-o", "memory.cbor")

# The command that reads each kind, for the C++ reader's verdict: a
# program's is `memory`, which reads the whole graph, where the cases are.
READERS = {"report": lambda path: ["profile", "summary", path],
           "memory": lambda path: ["memory", "compare", path, path],
           "program": lambda path: ["memory", path]}


class Raw:
    """Bytes written as they are in the middle of a cbor2 encoding."""

    def __init__(self, data):
        self.data = data


def encode(value):
    return cbor2.dumps(value, default=lambda encoder, raw: encoder.write(raw.data))


def load(kind):
    """The document of `kind` as cbor2 gives it: each part a tag 24 around
    its bytes. cbor2 writes it back with the shortest heads, where the
    command gives each part's length eight bytes: both are the form, and the
    first cases check that both readers read the document so written."""
    with open(f"{kind}.cbor", "rb") as file:
        return cbor2.loads(file.read())


def inside(item):
    return cbor2.loads(item.value)


def wrapped(value):
    return cbor2.CBORTag(24, encode(value))


def typed(values, dtype):
    """A typed array of `values` as numpy's `dtype`."""
    tags = {"u1": 64, "<u2": 69, "<u4": 70, "<u8": 71, "i1": 72, "<i2": 77, "<i4": 78, "<i8": 79}
    return cbor2.CBORTag(tags[dtype], np.array(values, dtype=dtype).tobytes())


def numbers(item):
    return np.frombuffer(item.value, dtype={64: "u1", 69: "<u2", 70: "<u4", 71: "<u8"}[item.tag]).tolist()


def changed(kind, change):
    """The bytes of `kind`'s document after `change(document)`, which edits it in place."""
    document = load(kind)
    change(document)
    return encode(document)


def with_texts(kind, texts_bytes):
    """`kind`'s document with the bytes of its texts part replaced."""
    return changed(kind, lambda d: d.__setitem__("texts", cbor2.CBORTag(24, texts_bytes)))


def with_table(kind, table, rows):
    return changed(kind, lambda d: d["tables"].__setitem__(table, wrapped(rows)))


report, memory = load("report"), load("memory")
texts = inside(report["texts"])
# Two texts of the report whose bytes are in order, for a metadata row's keys.
first, second = sorted(range(len(texts)), key=lambda i: texts[i].encode())[:2]
specialization_columns = [typed([0], "u1"), typed([0], "u1"), typed([], "u1"), typed([1], "u1"), typed([0], "u1"),
                          typed([4], "u1")]


def specializations(**columns):
    """The report's unused specializations table, one row, some columns replaced by position."""
    stored = list(specialization_columns)
    for at, value in columns.items():
        stored[int(at[1:])] = value
    return stored


def memory_regions(change):
    """The memory profile with the columns of its first tile's regions changed by `change(columns)`."""
    def edit(document):
        tiles = inside(document["tiles"])
        change(tiles[0][2])
        document["tiles"] = wrapped(tiles)
    return changed("memory", edit)


def negative_presence(columns):
    # A region that has a tensor is said to have -1 of them.
    present = numbers(columns[4])
    present[present.index(1)] = -1
    columns[4] = typed(present, "i1")


def program_allocations(change):
    """The program with the columns of its allocations changed by `change(columns)`."""
    def edit(document):
        graph = inside(document["graph"])
        change(graph[0][2])
        document["graph"] = wrapped(graph)
    return changed("program", edit)


def graph_phases(change):
    """The program with its phases changed by `change(phases)`."""
    def edit(document):
        graph = inside(document["graph"])
        change(graph[0][1])
        document["graph"] = wrapped(graph)
    return changed("program", edit)


def metadata_past_table(phases):
    # Every kernel command of the first compute phase names metadata row 60000.
    commands = next(phase for phase in phases if phase[0] == 0)[1]
    commands[7] = typed([60000] * len(numbers(commands[0])), "<u4")


def negative_alternative(columns):
    kinds = numbers(columns[6])
    kinds[0] = -1
    columns[6] = typed(kinds, "i1")


def long_text_bomb():
    """A memory profile whose one tile has 16,384 regions, each named by a
    text of 16 KiB: a file of about 200 KB that names 256 MiB of texts."""
    def edit(document):
        stored = inside(document["texts"])
        document["texts"] = wrapped([*stored, "x" * 16384])
        count, long = 16384, len(stored)
        regions = [typed([0] * count, "u1"), typed([0] * count, "u1"), typed([long] * count, "<u2"),
                   typed([long] * count, "<u2"), typed([0] * count, "u1"), typed([], "u1"), typed([0] * count, "u1"),
                   typed([1] * count, "u1")]
        document["tiles"] = wrapped([[0, 0, regions]])
    return changed("memory", edit)


def sharing_bomb():
    """Texts of 64 lists by value-sharing tags 28 and 29, each of two
    references to the one before it: 2^64 texts to whoever walks them."""
    items = [b"\xd8\x1c" + encode(["x", "x"])]
    for level in range(1, 64):
        items.append(b"\xd8\x1c\x82" + (b"\xd8\x1d" + encode(level - 1)) * 2)
    return with_texts("report", b"\x98\x40" + b"".join(items))


def tables_twice(document):
    """The report's tables map holding the steps table twice, under one name."""
    tables = document["tables"]
    members = b"".join(encode(name) + encode(part) for name, part in tables.items())
    document["tables"] = Raw(b"\xa5" + members + encode("steps") + encode(tables["steps"]))


def renamed_operation(document):
    """The step's operation field named over two lines, and every step's
    operation past the texts."""
    fields = document["schema"]["records"]["ProfileStep"]
    fields[3][0] = "opera\ntion\x1b[31m"
    steps = inside(document["tables"]["steps"])
    steps[3] = typed([60000] * len(numbers(steps[0])), "<u2")
    document["tables"]["steps"] = wrapped(steps)


text_bytes = encode(texts)
CASES = [
    # (name, kind, bytes, whether the C++ reader reads it, whether the Python reader reads it)
    ("the report as written", "report", encode(report), True, True),
    ("the memory profile as written", "memory", encode(memory), True, True),
    ("the program as written", "program", encode(load("program")), True, True),
    ("texts as an array of indefinite length", "report",
     with_texts("report", b"\x9f" + b"".join(encode(t) for t in texts) + b"\xff"), False, False),
    ("a text under the value-sharing tag 28", "report",
     with_texts("report", encode([Raw(b"\xd8\x1c" + encode(texts[0])), *texts[1:]])), False, False),
    ("a text that refers back by tag 29", "report",
     with_texts("report", encode([Raw(b"\xd8\x1c" + encode(texts[0])), Raw(b"\xd8\x1d\x00"), *texts[2:]])), False,
     False),
    ("texts nested 64 deep by value-sharing references", "report", sharing_bomb(), False, False),
    ("the clock as a bignum (tag 2)", "report",
     changed("report", lambda d: d.__setitem__("clock_hz", wrapped(Raw(b"\xc2\x44\x59\x68\x2f\x00")))), False, False),
    ("the clock as a float", "report",
     changed("report", lambda d: d.__setitem__("clock_hz", wrapped(Raw(b"\xfb" + bytes(8))))), False, False),
    ("a text that claims 2^60 elements", "report",
     with_texts("report", b"\x9b\x10\x00\x00\x00\x00\x00\x00\x00"), False, False),
    ("texts nested 100,000 arrays deep", "report", with_texts("report", b"\x81" * 100000 + b"\x60"), False, False),
    ("the tables holding steps twice", "report", changed("report", tables_twice), False, False),
    ("bytes after a part's item", "report", with_texts("report", text_bytes + b"\x00"), False, False),
    ("an unused table's text past the texts", "report",
     with_table("report", "specializations", specializations(c0=typed([60000], "<u2"))), False, False),
    ("an unused table's lengths negative, adding up", "report",
     with_table("report", "specializations",
                specializations(c0=typed([0, 0], "u1"), c1=typed([3, -1], "i1"), c2=typed([7, 8], "u1"),
                                c3=typed([1, 1], "u1"), c4=typed([0, 0], "u1"), c5=typed([4, 4], "u1"))), False, False),
    ("an unused metadata row of a key alone", "report", with_table("report", "metadata", [[first]]), False, False),
    ("a metadata row naming a key twice", "report",
     with_table("report", "metadata", [[first, 0, first, 0]]), False, False),
    ("a metadata row with its keys out of order", "report",
     with_table("report", "metadata", [[second, 0, first, 0]]), False, False),
    ("a presence column holding -1", "memory", memory_regions(negative_presence), False, False),
    ("an alternative column holding -1", "program", program_allocations(negative_alternative), False, False),
    ("kernel commands naming metadata past its table", "program", graph_phases(metadata_past_table), False, False),
    ("a long text named 16,384 times", "memory", long_text_bomb(), False, False),
    ("a kind name with control characters", "report",
     changed("report", lambda d: d.__setitem__("format", "kivo-profile-report\n\x1b[31m")), False, False),
    ("a field name with control characters above a fault", "report", changed("report", renamed_operation), False,
     False),
]


def measured(path):
    """Runs the Python reader on `path`: its exit status, stdout, stderr and
    the most memory it held (ru_maxrss) in bytes. A limit on CPU time stops
    a reader that would run away."""
    def limit():
        resource.setrlimit(resource.RLIMIT_CPU, (60, 60))
    with open(f"{path}.out", "wb") as out, open(f"{path}.err", "wb") as err:
        process = subprocess.Popen([sys.executable, READER, "to-json", path], stdout=out, stderr=err,
                                   preexec_fn=limit)
        _, status, usage = os.wait4(process.pid, 0)
    with open(f"{path}.out", "rb") as out, open(f"{path}.err", "rb") as err:
        return os.waitstatus_to_exitcode(status), out.read(), err.read().decode("utf-8", "replace"), \
            usage.ru_maxrss * 1024


baseline = measured("report.cbor")
assert baseline[0] == 0, baseline[2]
failures = []
for number, (name, kind, data, cpp_reads, python_reads) in enumerate(CASES):
    path = f"case{number}.cbor"
    with open(path, "wb") as file:
        file.write(data)
    cpp = subprocess.run([kivo, *READERS[kind](path)], capture_output=True, text=True, errors="replace")
    status, out, err, peak = measured(path)
    if (cpp.returncode == 0) != cpp_reads:
        failures.append(f"{name}: the kivo command {'refused' if cpp_reads else 'read'} it: {cpp.stderr.strip()}")
    if not cpp_reads:
        assert path in cpp.stderr, (name, cpp.stderr)
    if (status == 0) != python_reads:
        failures.append(f"{name}: kivo_columns {'refused' if python_reads else 'read'} it: {err.strip()}")
    if not python_reads:
        # One line naming the file, exit status 1, nothing on standard output.
        assert status == 1 and out == b"" and err.count("\n") == 1 and err.startswith(f"kivo_columns: {path}: "), \
            (name, status, out[:200], err)
        # Refused without holding more than a few times the file beyond what
        # the interpreter and numpy take to read a small file.
        assert peak - baseline[3] <= 8 * len(data) + (8 << 20), (name, peak, baseline[3], len(data))
assert not failures, "\n".join(failures)
print(f"{len(CASES)} hostile files: both readers agree, each refused in one line: ok")
