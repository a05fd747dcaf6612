"""Checks every figure that `kivo profile compare -o` writes against
python/compare_check.py, which recomputes them from the reports' columns:
two runs of one program (the second with a known change and another run
seed), and runs of two programs. Then checks that the script notices a
figure that is wrong.

    /usr/bin/python3 compare_check_test.py KIVO WORKDIR
"""

import copy
import json
import os
import shutil
import subprocess
import sys

kivo, work = sys.argv[1], sys.argv[2]
check = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python", "compare_check.py")
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
os.chdir(work)


def run(*arguments):
    subprocess.run([kivo, *arguments], check=True, stdout=subprocess.DEVNULL)


def report(name, *example):
    """Runs the example program with `example`'s options and decodes its profile into NAME.cbor."""
    run("example", "--tiles", "6", "--granularity", "step", "-o", f"{name}-program.cbor",
        "--host-result", f"{name}.bin", *example)
    run("profile", "layout", f"{name}-program.cbor", "-g", "step", "-o", f"{name}-layout.cbor")
    run("profile", "decode", f"{name}-layout.cbor", f"{name}.bin", "--clock-hz", "1850000000", "-o", f"{name}.cbor")
    return f"{name}.cbor"


def compare_check(base, new, figures):
    """Runs the script on the two reports and the figures; its exit status and output."""
    done = subprocess.run([sys.executable, check, base, new, figures], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


base = report("base", "--layers", "3", "--seed", "7")
slower = report("slower", "--layers", "3", "--seed", "7", "--run-seed", "8",
                "--slower-kernel", "gemm_f16_acc", "--slowdown", "2")
other = report("other", "--layers", "2", "--seed", "9")
for new, same_program in ((slower, True), (other, False)):
    run("profile", "compare", base, new, "-o", "figures.json")
    with open("figures.json") as file:
        figures = json.load(file)
    # The runs exercise what they should: matched step by step with changed
    # groups, or by kind of work with groups of one run only.
    assert figures["sameProgram"] == same_program
    assert any(g["total"][0] != g["total"][1] for g in figures["groups"])
    assert same_program or (figures["onlyBefore"] and figures["onlyAfter"])
    status, output = compare_check(base, new, "figures.json")
    assert status == 0, output
    assert output.endswith(" figures agree, 0 differ\n"), output

# A figure off by one cycle or the other way round, or a group left out,
# is named and fails the check.
run("profile", "compare", base, slower, "-o", "figures.json")
with open("figures.json") as file:
    figures = json.load(file)
for where, named in ((["run", 1], "run: "), (["waited", 0], "waited: "), (["sameProgram"], "sameProgram: "),
                     (["groups", 0, "median", 1], "('groups', "), (["groups", 3, "samples", 0], "('groups', "),
                     (["groups", 2, "total", 1], "('groups', "), (["groups", 1, "changed"], "('groups', "),
                     (["works", 0, "total", 0], "('works', "), (["works", 1, "changed"], "('works', "),
                     (["criticalPath", "leadIn", 0], "('criticalPath', "),
                     (["groups", 4, "kernel"], "('groups', "), (["groups", 5], "('groups', "),
                     (["tiles", 4, 2], "('tiles', "), (["phases", 7, 1], "('phases', ")):
    wrong = copy.deepcopy(figures)
    *path, last = where
    inner = wrong
    for key in path:
        inner = inner[key]
    if isinstance(inner[last], bool):
        inner[last] = not inner[last]
    elif isinstance(inner[last], int):
        inner[last] += 1
    else:
        del inner[last]
    with open("wrong.json", "w") as file:
        json.dump(wrong, file)
    status, output = compare_check(base, slower, "wrong.json")
    assert status == 1, (where, output)
    *lines, summary = output.splitlines()
    assert lines and all(line.startswith(named) for line in lines), (where, output)
    assert summary.endswith(f" figures agree, {len(lines)} differ"), (where, output)
print("every figure of the compare recomputed from the columns: ok")
