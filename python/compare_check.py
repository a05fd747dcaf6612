"""Recomputes every figure of `kivo profile compare BASE NEW -o figures.json`
from the two reports' columns and says whether each agrees (exit 1 if not).

    /usr/bin/python3 python/compare_check.py base.cbor new.cbor figures.json
"""
import json
import re
import sys

import numpy as np

import kivo_columns as kc


def per(key, values, reduce):
    """The `reduce` (a numpy ufunc) of `values` over each distinct `key`, in key order."""
    order = np.argsort(key, kind="stable")
    return reduce.reduceat(values[order], np.unique(key[order], return_index=True)[1])


def figures(path):
    """A report's run, waiting, step groups, tiles and phases, on the card's clock."""
    r = kc.read_report(path)
    s = {name: column.astype(np.int64) for name, column in r.steps.items()}
    # The card's origin: the first start past the widest gap between the
    # tiles' first starts around the 32-bit counter's circle.
    firsts = np.sort([int(t["start_cycle"][0]) for t in r.tiles if len(t["step"])])
    origin = firsts[np.argmax(np.diff(firsts, prepend=firsts[-1] - kc.COUNTER_RANGE))]
    samples, tiles = [], {}
    for t in r.tiles:  # each start: the one before plus their difference mod 2**32
        c = t["start_cycle"].astype(np.int64)
        at = (c[:1] - origin) % kc.COUNTER_RANGE + np.cumsum(np.diff(c, prepend=c[:1]) % kc.COUNTER_RANGE)
        samples.append((t["step"], at, at + kc.sample_cycles(t)))
        tiles[t["physical_tile"]] = int(samples[-1][2].max() - at.min()) if len(at) else 0
    step, start, end = (np.concatenate(column).astype(np.int64) for column in zip(*samples))
    phase, cycles = s["phase"][step], end - start

    # A rendezvous: the active synchronisation steps of one phase and epoch;
    # each tile there waits from its arrival (its step's start) to the last:
    # the tiles times the last arrival less the sum of the arrivals.
    active = np.array([dict(a).get("active") == "true" for a in r.annotations])[s["metadata"]] & (s["kind"] == 2)
    meets, arrival = (phase << 32 | s["epoch"][step])[active[step]], start[active[step]]
    waited = (per(meets, arrival, np.maximum) * np.unique(meets, return_counts=True)[1]).sum() - arrival.sum()

    # Step groups: phase, epoch, kind, work (the kernel, or the operation with
    # "*" for each run of digits) and whether it is a kernel; cycles sorted.
    text = np.array(r.texts, dtype=object)
    steps = list(zip(*(s[f].tolist() for f in ("phase", "epoch", "kind")), text[s["operation"]], text[s["kernel"]]))
    keys = {}
    group = np.array([keys.setdefault((p, e, kc.STEP_KINDS[k], kernel or re.sub("[0-9]+", "*", operation),
                                       kernel != ""), len(keys)) for p, e, k, operation, kernel in steps])[step]
    order = np.lexsort((cycles, group))
    used, first, n = np.unique(group[order], return_index=True, return_counts=True)
    c, key_list = cycles[order], list(keys)
    # samples, lower median, 99th percentile by nearest rank (the ceil(0.99 n)-th), total
    stats = zip(n, c[first + (n - 1) // 2], c[first + (99 * n + 99) // 100 - 1], np.add.reduceat(c, first))
    return {"run": int(end.max() - start.min()), "waited": int(waited), "tiles": tiles,
            "groups": {key_list[g]: [int(x) for x in f] for g, f in zip(used, stats)},
            "phases": dict(zip(np.unique(phase).tolist(),
                               (per(phase, end, np.maximum) - per(phase, start, np.minimum)).tolist())),
            "program": [(t["physical_tile"], [steps[i] for i in t["step"].tolist()]) for t in r.tiles],
            "cycles": [(t["physical_tile"], e - at) for t, (_, at, e) in zip(r.tiles, samples)]}


b, a = figures(sys.argv[1]), figures(sys.argv[2])
got = {"sameProgram": b["program"] == a["program"], "run": [b["run"], a["run"]], "waited": [b["waited"], a["waited"]]}
for key in b["groups"].keys() & a["groups"].keys():
    (nb, mb, pb, tb), (na, ma, pa, ta) = b["groups"][key], a["groups"][key]
    got["groups", *key] = [[nb, na], [mb, ma], [tb, ta], abs(ma - mb) > max(pb - mb, pa - ma)]
got.update({("onlyBefore", *key): True for key in b["groups"].keys() - a["groups"].keys()})
got.update({("onlyAfter", *key): True for key in a["groups"].keys() - b["groups"].keys()})
got.update({(which, w): [b[which][w], a[which][w]] for which in ("tiles", "phases")
            for w in b[which].keys() & a[which].keys()})
if got["sameProgram"]:  # matched step by step: the (at most 1000) steps that changed most
    tile, index, before, after = (np.concatenate(x) for x in zip(*(
        (np.full(len(x), who), np.arange(len(x)), x, y) for (who, x), (_, y) in zip(b["cycles"], a["cycles"]))))
    row = np.repeat(np.arange(len(b["cycles"])), [len(x) for _, x in b["cycles"]])
    moved = np.abs(after - before)
    for i in [i for i in np.lexsort((index, row, -moved)) if moved[i] > 0][:1000]:
        got["steps", int(tile[i]), int(index[i])] = [int(before[i]), int(after[i])]

with open(sys.argv[3]) as file:
    f = json.load(file)
said = {"sameProgram": f["sameProgram"], "run": f["run"], "waited": f["waited"]}
for which in ("groups", "onlyBefore", "onlyAfter"):
    said.update({(which, g["phase"], g["epoch"], g["kind"], g["work"], g["kernel"]):
                 [g["samples"], g["median"], g["total"], g["beyondSpread"]] if which == "groups" else True
                 for g in f[which]})
said.update({(which, who): [before, after] for which in ("tiles", "phases") for who, before, after in f[which]})
said.update({("steps", s["tile"], s["index"]): s["cycles"] for s in f["steps"]})

wrong = sorted((str(k), said.get(k), got.get(k)) for k in said.keys() | got.keys() if said.get(k) != got.get(k))
for key, compare, columns in wrong:
    print(f"{key}: the compare says {compare}, the columns give {columns}")
print(f"{len(said.keys() | got.keys()) - len(wrong)} figures agree, {len(wrong)} differ")
sys.exit(1 if wrong else 0)
