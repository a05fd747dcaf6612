"""Recomputes every figure of `kivo profile compare BASE NEW -o figures.json`
from the two reports' columns and says whether each agrees (exit 1 if not).

    /usr/bin/python3 python/compare_check.py base.cbor new.cbor figures.json
"""
import json
import math
import re
import sys

import numpy as np

import kivo_columns as kc


def per(key, values, reduce):
    """The `reduce` (a numpy ufunc) of `values` over each distinct `key`, in key order."""
    order = np.argsort(key, kind="stable")
    return reduce.reduceat(values[order], np.unique(key[order], return_index=True)[1])


def interval_rank(n):
    """The largest k with P(Binomial(n, 1/2) < k) <= 0.5 %: the k-th smallest
    and k-th largest of n values bound their median with 99 % confidence."""
    below, k = 0.0, 0
    for j in range(n):
        below += math.comb(n, j) / 2.0 ** n
        if below > 0.005:
            break
        k = j + 1
    return k


def paired(ratios):
    """The median ratio, its 99 % interval and whether it leaves out 1."""
    r = np.sort(ratios)
    n, k = len(r), interval_rank(len(r))
    low, high = (r[k - 1], r[n - k]) if k else (r[0], r[-1])
    return [float(r[(n - 1) // 2]), [float(low), float(high)], n, bool(k and (low > 1 or high < 1))]


def ranked(x, y):
    """The ratio of the lower medians and whether a rank test (Mann-Whitney,
    normal approximation, ties corrected) rejects "the same" at 1 %."""
    both = np.concatenate([x, y])
    values, inverse, counts = np.unique(both, return_inverse=True, return_counts=True)
    ranks = (np.cumsum(counts) - (counts - 1) / 2)[inverse]
    n1, n2, n = len(x), len(y), len(both)
    u = ranks[n1:].sum() - n2 * (n2 + 1) / 2
    variance = n1 * n2 / 12 * ((n + 1) - ((counts ** 3 - counts).sum()) / (n * (n - 1)))
    mx, my = np.sort(x)[(n1 - 1) // 2], np.sort(y)[(n2 - 1) // 2]
    ratio = (1.0 if my == 0 else math.inf) if mx == 0 else my / mx
    changed = bool(variance > 0 and abs((u - n1 * n2 / 2) / math.sqrt(variance)) > 2.5758293035489)
    return [float(ratio), min(n1, n2), changed]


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
        # A tile's own work: every sample but synchronisation (waiting).
        own = s["kind"][t["step"]] != 2
        tiles[t["physical_tile"]] = int(kc.sample_cycles(t)[own].sum())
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
    # Kinds of work across phases: the groups' keys without phase and epoch.
    work_keys = {}
    work = np.array([work_keys.setdefault(key[2:], len(work_keys)) for key in key_list])[group]
    w_order = np.lexsort((cycles, work))
    w_used, w_first, w_n = np.unique(work[w_order], return_index=True, return_counts=True)
    wc, work_list = cycles[w_order], list(work_keys)
    w_stats = zip(w_n, wc[w_first + (w_n - 1) // 2], np.add.reduceat(wc, w_first))
    return {"run": int(end.max() - start.min()), "waited": int(waited), "tiles": tiles,
            "groups": {key_list[g]: [int(x) for x in f] for g, f in zip(used, stats)},
            "works": {work_list[w]: [int(x) for x in f] for w, f in zip(w_used, w_stats)},
            "group": group, "work": work, "keys": key_list, "work_keys": work_list, "sample_cycles": cycles,
            "kind": s["kind"][step],
            "phases": dict(zip(np.unique(phase).tolist(),
                               (per(phase, end, np.maximum) - per(phase, start, np.minimum)).tolist())),
            "program": [(t["physical_tile"], [steps[i] for i in t["step"].tolist()]) for t in r.tiles],
            "cycles": [(t["physical_tile"], e - at) for t, (_, at, e) in zip(r.tiles, samples)]}


b, a = figures(sys.argv[1]), figures(sys.argv[2])
got = {"sameProgram": b["program"] == a["program"], "run": [b["run"], a["run"]], "waited": [b["waited"], a["waited"]]}


def decisions(which, keys_of):
    """Each group's (or kind of work's) decision: from the pairs of samples
    when the runs match step by step, by ranks otherwise."""
    out = {}
    if got["sameProgram"]:
        x, y = b["sample_cycles"], a["sample_cycles"]
        keep = ~((x == 0) & (y != 0))
        ratio = np.where(x == 0, 1.0, y / np.where(x == 0, 1, x))[keep]
        ids = b[which][keep]
        for g in np.unique(ids):
            out[b[keys_of][g]] = paired(ratio[ids == g])
        return out
    for key in set(b[keys_of]) & set(a[keys_of]):
        x = b["sample_cycles"][b[which] == b[keys_of].index(key)]
        y = a["sample_cycles"][a[which] == a[keys_of].index(key)]
        if len(x) and len(y):
            out[key] = ranked(x, y)
    return out


group_decisions, work_decisions = decisions("group", "keys"), decisions("work", "work_keys")
for key in b["groups"].keys() & a["groups"].keys():
    (nb, mb, pb, tb), (na, ma, pa, ta) = b["groups"][key], a["groups"][key]
    got["groups", *key] = [[nb, na], [mb, ma], [tb, ta], group_decisions[key]]
for key in b["works"].keys() & a["works"].keys():
    (nb, mb, tb), (na, ma, ta) = b["works"][key], a["works"][key]
    got["works", *key] = [[nb, na], [mb, ma], [tb, ta], work_decisions[key]]
got.update({("onlyBefore", *key): True for key in b["groups"].keys() - a["groups"].keys()})
got.update({("onlyAfter", *key): True for key in a["groups"].keys() - b["groups"].keys()})
got.update({(which, w): [b[which][w], a[which][w]] for which in ("tiles", "phases")
            for w in b[which].keys() & a[which].keys()})
if got["sameProgram"]:  # matched step by step: the (at most 1000) steps that changed most
    tile, index, before, after = (np.concatenate(x) for x in zip(*(
        (np.full(len(x), who), np.arange(len(x)), x, y) for (who, x), (_, y) in zip(b["cycles"], a["cycles"]))))
    row = np.repeat(np.arange(len(b["cycles"])), [len(x) for _, x in b["cycles"]])
    # Waiting aside: synchronisation steps are not among them.
    moved = np.where(b["kind"] != 2, np.abs(after - before), 0)
    for i in [i for i in np.lexsort((index, row, -moved)) if moved[i] > 0][:1000]:
        got["steps", int(tile[i]), int(index[i])] = [int(before[i]), int(after[i])]

with open(sys.argv[3]) as file:
    f = json.load(file)
said = {"sameProgram": f["sameProgram"], "run": f["run"], "waited": f["waited"]}


def decision(g):
    if "interval" in g:
        return [g["ratio"], g["interval"], g["pairs"], g["changed"]]
    return [g["ratio"], g["ranked"], g["changed"]]


for which in ("groups", "onlyBefore", "onlyAfter"):
    said.update({(which, g["phase"], g["epoch"], g["kind"], g["work"], g["kernel"]):
                 [g["samples"], g["median"], g["total"], decision(g)] if which == "groups" else True
                 for g in f[which]})
said.update({("works", w["kind"], w["work"], w["kernel"]): [w["samples"], w["median"], w["total"], decision(w)]
             for w in f["works"]})
# Each run's critical path adds up to the run: its work, the time before its
# first step and between its steps.
for side in (0, 1):
    path = f["criticalPath"]
    total = path["leadIn"][side] + path["between"][side] + sum(w["cycles"][side] for w in path["works"])
    said["criticalPath", side] = total
    got["criticalPath", side] = got["run"][side]
said.update({(which, who): [before, after] for which in ("tiles", "phases") for who, before, after in f[which]})
said.update({("steps", s["tile"], s["index"]): s["cycles"] for s in f["steps"]})

wrong = sorted((str(k), said.get(k), got.get(k)) for k in said.keys() | got.keys() if said.get(k) != got.get(k))
for key, compare, columns in wrong:
    print(f"{key}: the compare says {compare}, the columns give {columns}")
print(f"{len(said.keys() | got.keys()) - len(wrong)} figures agree, {len(wrong)} differ")
sys.exit(1 if wrong else 0)
