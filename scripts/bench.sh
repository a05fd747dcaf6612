#!/usr/bin/env bash
# Builds the benchmarks of the default preset, runs them and prints one table:
# each operation with its input size, its time, the time of its floor (the
# least work any implementation must do on the same data, measured in the
# same run) and the ratio of the two, and the complexity fitted over its
# sweep. A floor benchmark is named after its operation with "Floor" added
# (BM_MemoryProfile / BM_MemoryProfileFloor); operations without a floor show
# their time alone. Then the whole-card commands' wall time and peak memory,
# each run as its own process.
#   scripts/bench.sh [BENCHMARK...]     (default: every suite)
# Raw results stay in build/default/bench/results/<suite>.json.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" >/dev/null

suites=("$@")
if ((${#suites[@]} == 0)); then
  suites=(kivo_placement_benchmark kivo_profile_benchmark kivo_template_benchmark kivo_range_and_run_benchmark
          kivo_f143_benchmark kivo_store_benchmark kivo_card_benchmark)
fi
results=build/default/bench/results
mkdir -p "$results"
for suite in "${suites[@]}"; do
  echo "running $suite" >&2
  "build/default/bench/$suite" --benchmark_out="$results/$suite.json" --benchmark_out_format=json >/dev/null
done

python3 - "$results" "${suites[@]}" <<'PY'
import json, re, sys

results, suites = sys.argv[1], sys.argv[2:]
runs, big_o = {}, {}
for suite in suites:
    with open(f"{results}/{suite}.json") as file:
        for run in json.load(file)["benchmarks"]:
            name = run["name"]
            if run.get("run_type") == "aggregate":
                if name.endswith("_BigO"):
                    big_o[name[:-len("_BigO")].removesuffix("/real_time")] = run.get("big_o", "")
                continue
            runs[name] = run

to_seconds = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
def seconds(run):
    return run["real_time"] * to_seconds[run["time_unit"]]

def shown(value):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if value >= scale:
            return f"{value / scale:.3g} {unit}"
    return f"{value / 1e-9:.3g} ns"

rows = []
for name, run in runs.items():
    family, _, arguments = name.partition("/")
    if family.endswith("Floor"):
        continue
    floor = runs.get(f"{family}Floor/{arguments}" if arguments else f"{family}Floor")
    time = seconds(run)
    rows.append((family.removeprefix("BM_"), arguments.replace("real_time", "").strip("/") or "-",
                 shown(time), shown(seconds(floor)) if floor else "", f"{time / seconds(floor):.2f}" if floor else "",
                 big_o.get(family, "")))

header = ("operation", "input", "time", "floor", "ratio", "complexity")
widths = [max(len(str(row[i])) for row in rows + [header]) for i in range(len(header))]
for row in [header] + rows:
    print("  ".join(str(cell).ljust(width) for cell, width in zip(row, widths)).rstrip())
PY

# Whole-card commands as their own processes: wall time and peak memory with
# one and two threads. `kivo example` holds the generated program and nothing
# else, so its peak is the size of the records every command must hold.
python3 - build/default/src/kivo_cli/kivo "$results" <<'PY'
import os, resource, subprocess, sys, time

kivo, results = sys.argv[1], sys.argv[2]
program = f"{results}/card.cbor"

def run(arguments, quiet=True):
    # Each command in a fresh child whose peak resident size is read back
    # from the kernel's accounting for that child alone.
    start = time.monotonic()
    child = subprocess.Popen([kivo] + arguments + (["--quiet"] if quiet else []), stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        sys.exit(f"kivo {' '.join(arguments)} failed")
    return time.monotonic() - start, usage.ru_maxrss / 1e6

example_time, example_peak = run(["example", "-o", program])
print()
print(f"whole-card program: {os.path.getsize(program) / 1e6:.0f} MB stored, "
      f"generated in {example_time:.1f} s with a peak of {example_peak:.2f} GB")
rows = [("command", "jobs", "wall", "peak", "peak / program")]
commands = [["place", program], ["templates", program], ["memory", program],
            ["profile", "layout", program, "--granularity", "step"],
            ["run", program, "--granularity", "step", "--host-result", f"{results}/rerun.bin"]]
for command in commands:
    for jobs in (1, 2):
        output = [] if command[0] == "run" else ["-o", f"{results}/result.cbor"]
        wall, peak = run(command + output + ["--jobs", str(jobs)])
        rows.append((command[0] if command[0] != "profile" else "profile layout", str(jobs), f"{wall:.1f} s",
                     f"{peak:.2f} GB", f"{peak / example_peak:.2f}"))
widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
for row in rows:
    print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
for leftover in (program, f"{results}/result.cbor", f"{results}/rerun.bin"):
    os.remove(leftover)
PY

# The commands that make a profile, each as a process on the whole card at
# phase and step granularity, the compare of two runs at phase granularity
# (the second with a known change) and what-if at step granularity, beside
# their floors
# (kivo_command_benchmark, run on the files the commands wrote).
python3 - build/default/src/kivo_cli/kivo build/default/bench/kivo_command_benchmark "$results" <<'PY'
import json, os, subprocess, sys, time

kivo, floors, results = sys.argv[1], sys.argv[2], sys.argv[3]

def run(arguments):
    start = time.monotonic()
    child = subprocess.Popen([kivo] + arguments + ["--quiet"], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        sys.exit(f"kivo {' '.join(arguments)} failed")
    return time.monotonic() - start, usage.ru_maxrss / 1e6

program = f"{results}/profile-card.cbor"
files = {"program": program}
measured = {}
measured[("example", "-")] = run(["example", "-o", program])
for granularity in ("phase", "step"):
    host, layout, report = (f"{results}/{kind}-{granularity}.{extension}"
                            for kind, extension in (("host", "bin"), ("layout", "cbor"), ("report", "cbor")))
    files.update({f"host-{granularity}": host, f"layout-{granularity}": layout, f"report-{granularity}": report})
    measured[("example --host-result", granularity)] = run(
        ["example", "-o", program, "--host-result", host, "--granularity", granularity])
    measured[("profile layout", granularity)] = run(
        ["profile", "layout", program, "--granularity", granularity, "-o", layout, "--jobs", "2"])
    measured[("profile decode", granularity)] = run(
        ["profile", "decode", layout, host, "--clock-hz", "1850000000", "-o", report])
    # A second run of the stored program from its layout, the same bytes as
    # the example's run; its floor reads the layout and writes the host result.
    measured[("run", granularity)] = run(["run", layout, "--host-result", f"{results}/rerun.bin"])
slower_host, slower = f"{results}/host-slower.bin", f"{results}/report-slower.cbor"
run(["example", "-o", program, "--host-result", slower_host, "--granularity", "phase", "--run-seed", "2",
     "--slower-kernel", "gemm_f16_acc", "--slowdown", "1.5"])
run(["profile", "decode", files["layout-phase"], slower_host, "--clock-hz", "1850000000", "-o", slower])
files.update({"compare-new": slower, "host-slower": slower_host})
measured[("profile compare", "phase")] = run(
    ["profile", "compare", files["report-phase"], slower, "-o", f"{results}/figures.json"])
# What a change would gain: one change named, and every kernel and tile ranked.
measured[("profile what-if", "step")] = run(
    ["profile", "what-if", files["report-step"], "--kernel", "gemm_f16_acc", "--factor", "0.8"])
measured[("profile what-if ranking", "step")] = run(["profile", "what-if", files["report-step"]])

out = f"{results}/kivo_command_benchmark.json"
subprocess.run([floors, f"--benchmark_out={out}", "--benchmark_out_format=json"] +
               [f"--{name}={path}" for name, path in files.items()], check=True, stdout=subprocess.DEVNULL)
floor_of, columns_of = {}, {}
with open(out) as file:
    for run_ in json.load(file)["benchmarks"]:
        label = run_.get("label", "")
        command, _, granularity = label.partition(" at ")
        floor_of[(command, granularity or "-")] = run_["real_time"] * {"ms": 1e-3, "s": 1.0}[run_["time_unit"]]
        if "columns_MB" in run_:
            columns_of[granularity] = run_["columns_MB"] / 1e3

print()
rows = [("command", "granularity", "wall", "peak", "floor", "ratio", "peak / report columns")]
for (command, granularity), (wall, peak) in measured.items():
    floor = floor_of.get((command.removesuffix(" ranking"), granularity))
    columns = columns_of.get(granularity) if command == "profile decode" else None
    rows.append((command, granularity, f"{wall:.2f} s", f"{peak:.2f} GB", f"{floor:.2f} s" if floor else "",
                 f"{wall / floor:.2f}" if floor else "", f"{peak / columns:.2f} ({columns:.2f} GB)" if columns else ""))
widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
for row in rows:
    print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
for path in [*files.values(), f"{results}/figures.json", f"{results}/rerun.bin"]:
    os.remove(path)
PY

# The tour as people run it: every command on the whole card, one process
# after another, with its wall time and the largest peak of any of them.
python3 - build/default/src/kivo_cli/kivo "$results" <<'PY'
import os, shutil, subprocess, sys, time

kivo, results = sys.argv[1], sys.argv[2]
folder = f"{results}/tour"
start = time.monotonic()
child = subprocess.Popen([kivo, "tour", "-o", folder], stdout=subprocess.DEVNULL)
_, status, usage = os.wait4(child.pid, 0)
if status != 0:
    sys.exit("kivo tour failed")
print()
print(f"kivo tour on the whole card: {time.monotonic() - start:.1f} s, "
      f"the largest peak of its commands {usage.ru_maxrss / 1e6:.2f} GB")
shutil.rmtree(folder)
PY
