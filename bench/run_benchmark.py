#!/usr/bin/env python3
"""Times recur against a floor and a peer on generated call graphs.

For every shape and size it generates call.grp once, then runs, on that same
file and in the same invocation:
  floor   the fastest plain split of the file into names on one thread:
          64 KiB reads, a byte table and a count (bench/floor.cc);
  recur   the tool, from the release build, on every processor it may use;
  1 core  the same build pinned to one processor (taskset -c 0);
  2 cores the same build on two processors (taskset -c 0,1), with --cores2;
  cycles  recur-cycles, with --cycles: all the knots, and a shortest cycle
          through one recursive procedure (the first of the report);
  import  recur-import, with --import: the program-like graphs of 100
          thousand and 1 million calls written as GCC, cflow and DOT call
          graphs (bench/import_forms.py), imported, and recur run on what
          it writes, which must give the procedures of the original;
  peer    what a competent C++ user would write instead: iostreams,
          std::unordered_map and Boost Graph's strong_components
          (bench/peer_boost.cc; needs Debian's libboost-graph-dev).
It checks that recur and the peer find the same procedures, and prints the
median wall time over several runs (taken in rounds of one run each, so that
a machine whose speed drifts slows every program alike; the peer's runs
after all the others', as the memory it frees costs the next large run its
mapping again), throughput, peak RSS, processor time and the ratios.

  python3 bench/run_benchmark.py            # every shape and size
  python3 bench/run_benchmark.py --quick    # sizes up to 1 million calls
  python3 bench/run_benchmark.py --huge     # and 100 million calls (7 GB)
  python3 bench/run_benchmark.py --shape chain --cores2
  python3 bench/run_benchmark.py --import   # recur-import only
  python3 bench/run_benchmark.py --stack    # recur-stack against recur-import
  python3 bench/run_benchmark.py --vs OLD/recur --phases --cores2 --runs 9

With --vs, another build of recur runs in the same rounds ("before"), and the
ratios to it are taken run against run (the median of the pairs' ratios:
pairing keeps them meaningful while the machine's speed drifts). With
--phases, a build with the phase timer (build/phases) runs too, and the
median wall time of each phase is printed.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "bench", "out")
BIN = os.path.join(OUT, "bin")
RECUR = os.path.join(ROOT, "build", "release", "recur")
CYCLES = os.path.join(ROOT, "build", "release", "recur-cycles")
IMPORT = os.path.join(ROOT, "build", "release", "recur-import")
STACK = os.path.join(ROOT, "build", "release", "recur-stack")
BUILT = os.path.join(ROOT, "build", "release", "bench")
PHASES = os.path.join(ROOT, "build", "phases")
GNU_TIME = "/usr/bin/time"  # Debian's package time

# (shape, size, generator arguments); size is calls, except for layers
# (layers), chain, collide, crafted and ordinary (procedures).
CASES = [
    ("realistic", 10_000, []),
    ("realistic", 100_000, []),
    ("realistic", 1_000_000, []),
    ("realistic", 1_000_000, ["--crlf"]),
    ("realistic", 10_000_000, []),
    ("shuffled", 10_000_000, []),
    ("scattered", 10_000_000, []),
    ("chain", 10_000_000, []),
    ("layers", 60, []),
    ("collide", 200_000, []),
    ("crafted", 49_000, []),
    ("ordinary", 49_000, []),
]
HUGE = ("realistic", 100_000_000, [])


def run(cmd, **kwargs):
    subprocess.run(cmd, check=True, **kwargs)


def build():
    if not os.path.exists(GNU_TIME):
        sys.exit("needs GNU time: apt-get install time")
    if not os.path.exists("/usr/include/boost/graph/strong_components.hpp"):
        sys.exit("needs Boost Graph for the peer: apt-get install libboost-graph-dev")
    run(["cmake", "--workflow", "--preset", "release"], cwd=ROOT,
        stdout=subprocess.DEVNULL)
    cache = open(os.path.join(ROOT, "build", "release", "CMakeCache.txt")).read()
    if "CMAKE_BUILD_TYPE:STRING=Release" not in cache:
        print("WARNING: recur is not an optimised build; figures mean little")
    os.makedirs(BIN, exist_ok=True)
    cxx = os.environ.get("CXX", "g++")
    run([cxx, "-O2", "-std=c++20", "-o", os.path.join(BIN, "peer_boost"),
         os.path.join(ROOT, "bench", "peer_boost.cc")])


def build_phases():
    run(["cmake", "-S", ROOT, "-B", PHASES, "-G", "Ninja",
         "-DCMAKE_BUILD_TYPE=Release", "-DRECUR_PHASE_TIMES=ON"],
        stdout=subprocess.DEVNULL)
    run(["cmake", "--build", PHASES, "--target", "recur"], stdout=subprocess.DEVNULL)


def phase_times(directory, runs):
    """The median wall time of each phase over runs of the phase build."""
    taken = {}
    for _ in range(runs):
        done = subprocess.run([os.path.join(PHASES, "recur")], cwd=directory,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, check=True, text=True)
        for line in done.stderr.splitlines():
            words = line.split()
            # "look up   0.041 s   0.545 s of processor time"
            if "s" in words and not line.startswith("walks"):
                at = words.index("s")
                name = " ".join(words[:at - 1])
                taken.setdefault(name, []).append(float(words[at - 1]))
    return {name: statistics.median(t) for name, t in taken.items()}


def generate(shape, size, extra):
    label = f"{shape}_{size}" + "".join(a.replace("-", "_") for a in extra)
    directory = os.path.join(OUT, "data", label)
    path = os.path.join(directory, "call.grp")
    if not os.path.exists(path):
        os.makedirs(directory, exist_ok=True)
        with open(path + ".tmp", "wb") as out:
            run([os.path.join(BUILT, "generate_call_graph"), shape, str(size),
                 "--seed", "1", *extra], stdout=out)
        os.rename(path + ".tmp", path)
    return label, directory


def timed(command, directory):
    """Runs command in directory; gives (seconds, peak RSS in MiB, processor
    seconds: user and system, of every thread).

    GNU time measures the peak: the RSS of a child forked from Python would
    start from Python's own.
    """
    report = os.path.join(OUT, "time.out")
    start = time.perf_counter()
    status = subprocess.run([GNU_TIME, "-f", "%M %U %S", "-o", report, *command],
                            cwd=directory, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL).returncode
    seconds = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{command} failed in {directory} with status {status}")
    with open(report) as f:
        kilobytes, user, system = f.read().split()[-3:]
    return seconds, int(kilobytes) / 1024, float(user) + float(system)


def same_procedures(directory):
    with open(os.path.join(directory, "recur.prc"), "rb") as f:
        recur = sorted(line for line in f.read().split(b"\r\n") if line)
    with open(os.path.join(directory, "peer.prc"), "rb") as f:
        peer = sorted(line for line in f.read().split(b"\n") if line)
    return recur == peer, len(recur)


def report_set(directory):
    with open(os.path.join(directory, "recur.prc"), "rb") as f:
        return sorted(line for line in f.read().split(b"\r\n") if line)


def benchmark_import(runs):
    """recur-import on each form of two sizes: per call it should not grow."""
    sys.path.insert(0, os.path.join(ROOT, "bench"))
    import import_forms
    header = (f"{'import':<10}{'calls':>9}{'files':>6}{'MB':>8}{'median s':>10}"
              f"{'us/call':>9}{'peak MiB':>9}{'recur s':>9}")
    print(header)
    print("-" * len(header))
    per_call = {}
    for size in (100_000, 1_000_000):
        label, directory = generate("realistic", size, [])
        timed([RECUR], directory)
        expected = report_set(directory)
        forms = import_forms.write_forms(os.path.join(directory, "call.grp"),
                                         os.path.join(directory, "forms"))
        result = os.path.join(directory, "imported")
        os.makedirs(result, exist_ok=True)
        for form, files in forms.items():
            megabytes = sum(os.path.getsize(f) for f in files) / 1e6
            command = [IMPORT, "--from", form, *files]
            taken = []
            for _ in range(runs):
                taken.append(timed(command, result))
            seconds = statistics.median(t for t, _, _ in taken)
            peak = max(m for _, m, _ in taken)
            with open(os.path.join(result, "call.grp"), "wb") as out:
                subprocess.run(command, check=True, stdout=out)
            recur_s = statistics.median(timed([RECUR], result)[0] for _ in range(runs))
            if report_set(result) != expected:
                sys.exit(f"recur finds other procedures in the {form} form of {label}")
            per_call[form, size] = seconds / size * 1e6
            print(f"{form:<10}{size:>9}{len(files):>6}{megabytes:>8.1f}{seconds:>10.3f}"
                  f"{per_call[form, size]:>9.3f}{peak:>9.1f}{recur_s:>9.3f}")
        sys.stdout.flush()
    print("time per call, 1 million calls over 100 thousand: " +
          "   ".join(f"{form} {per_call[form, 1_000_000] / per_call[form, 100_000]:.2f}"
                     for form in ("gcc", "cflow", "dot", "calls")))


def benchmark_stack(runs):
    """recur-stack against recur-import on the same GCC .ci files, with
    frames, at 1 and 10 million calls: three entry points named (the first
    functions of the first file), as a program's main and two threads."""
    sys.path.insert(0, os.path.join(ROOT, "bench"))
    import import_forms
    header = (f"{'calls':>10}{'files':>6}{'MB':>8}{'import s':>10}{'stack s':>9}"
              f"{'ratio':>7}{'us/call':>9}{'import MiB':>11}{'stack MiB':>10}")
    print(header)
    print("-" * len(header))
    per_call = {}
    for size in (1_000_000, 10_000_000):
        _, directory = generate("realistic", size, [])
        files = import_forms.write_forms(os.path.join(directory, "call.grp"),
                                         os.path.join(directory, "forms"))["gcc"]
        with open(files[0]) as f:
            titles = [line.split('"')[1] for line in f if line.startswith("node:")][:3]
        entries = [a for name in titles for a in ("-e", name)]
        imports = [timed([IMPORT, "--from", "gcc", *files], directory) for _ in range(runs)]
        stacks = [timed([STACK, *entries, *files], directory) for _ in range(runs)]
        import_s = statistics.median(t for t, _, _ in imports)
        stack_s = statistics.median(t for t, _, _ in stacks)
        per_call[size] = stack_s / size * 1e6
        megabytes = sum(os.path.getsize(f) for f in files) / 1e6
        print(f"{size:>10}{len(files):>6}{megabytes:>8.0f}{import_s:>10.3f}{stack_s:>9.3f}"
              f"{stack_s / import_s:>7.2f}{per_call[size]:>9.3f}"
              f"{max(m for _, m, _ in imports):>11.1f}{max(m for _, m, _ in stacks):>10.1f}")
        sys.stdout.flush()
    print(f"recur-stack's time per call, 10 million calls over 1 million: "
          f"{per_call[10_000_000] / per_call[1_000_000]:.2f}")


def processors():
    return len(os.sched_getaffinity(0))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true",
                        help="only sizes up to 1 million calls")
    parser.add_argument("--huge", action="store_true",
                        help="also the realistic shape at 100 million calls")
    parser.add_argument("--cores2", action="store_true",
                        help="also recur on two processors")
    parser.add_argument("--cycles", action="store_true",
                        help="also recur-cycles, for knots and for one name")
    parser.add_argument("--import", dest="import_only", action="store_true",
                        help="only recur-import, on every format it reads")
    parser.add_argument("--stack", dest="stack_only", action="store_true",
                        help="only recur-stack against recur-import, on GCC's .ci files")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--vs", metavar="RECUR",
                        help="another build of recur, timed in the same rounds")
    parser.add_argument("--phases", action="store_true",
                        help="also the phase times, from a build with the timer")
    parser.add_argument("--shape", action="append",
                        choices=sorted({shape for shape, _, _ in CASES}),
                        help="only this shape (may be given more than once)")
    args = parser.parse_args()
    build()
    if args.import_only:
        benchmark_import(args.runs)
        return
    if args.stack_only:
        benchmark_stack(args.runs)
        return
    taskset = shutil.which("taskset")
    if args.phases:
        build_phases()
    programs = {"floor": [os.path.join(BUILT, "floor")], "recur": [RECUR]}
    if args.vs:
        programs["before"] = [os.path.abspath(args.vs)]
    if taskset:
        programs["1core"] = [taskset, "-c", "0", RECUR]
        if args.cores2 and processors() >= 2:
            programs["2cores"] = [taskset, "-c", "0,1", RECUR]
    else:
        print("no taskset: no figures on one core")
    programs["peer"] = [os.path.join(BIN, "peer_boost")]
    threads = min(processors(), 16)
    print(f"processors this process may use: {processors()}; recur uses "
          f"{threads} threads")
    # What a run costs before it reads a byte (start-up, the report's
    # creation, exit), for the per-call figure net of it.
    empty = os.path.join(OUT, "data", "empty")
    os.makedirs(empty, exist_ok=True)
    open(os.path.join(empty, "call.grp"), "wb").close()
    start_up = statistics.median(timed([RECUR], empty)[0] for _ in range(20))
    print(f"recur on an empty call graph: {start_up * 1000:.2f} ms (median of 20)")
    header = (f"{'input':<28}{'MB':>8}{'calls':>11}{'recursive':>10}  "
              f"{'program':<7}{'median s':>9}{'MB/s':>8}{'Mcalls/s':>9}"
              f"{'peak MiB':>9}")
    print(header)
    print("-" * len(header))
    cases = list(CASES) + ([HUGE] if args.huge else [])
    for shape, size, extra in cases:
        if args.shape and shape not in args.shape:
            continue
        if args.quick and size > 1_000_000 and shape == "realistic":
            continue
        if args.quick and size > 1_000_000:
            size //= 10
        label, directory = generate(shape, size, extra)
        megabytes = os.path.getsize(os.path.join(directory, "call.grp")) / 1e6
        with open(os.path.join(directory, "call.grp"), "rb") as f:
            calls = sum(block.count(b"->") for block in iter(lambda: f.read(1 << 22), b""))
        runs = args.runs if megabytes < 100 else max(3, args.runs // 2)
        if megabytes > 2000:
            runs = min(runs, 2)
        case_programs = dict(programs)
        if args.cycles:
            timed([RECUR], directory)
            with open(os.path.join(directory, "recur.prc"), "rb") as f:
                first = f.read().split(b"\r\n")[0]
            if first:
                case_programs["cycles"] = [CYCLES]
                case_programs["cycles1"] = [CYCLES, os.fsdecode(first)]
        samples = {name: [] for name in case_programs}
        # The peer's rounds come last: on a virtual machine the host takes
        # back the gigabytes it frees, and the next program to touch as much
        # memory pays to have them mapped again (the cycle: 1.2 s right
        # after the peer, 0.7 s after another run of recur).
        rounds = [name for name in case_programs if name != "peer"]
        for names in (rounds, ["peer"]):
            for _ in range(runs):
                for name in names:
                    samples[name].append(timed(case_programs[name], directory))
        results = {name: (statistics.median(s for s, _, _ in taken),
                          max(m for _, m, _ in taken),
                          statistics.median(c for _, _, c in taken))
                   for name, taken in samples.items()}
        same, recursive = same_procedures(directory)
        if not same:
            sys.exit(f"recur and the peer disagree on {label}")
        for name, (seconds, peak, _) in results.items():
            print(f"{label:<28}{megabytes:>8.1f}{calls:>11}{recursive:>10}  "
                  f"{name:<7}{seconds:>9.3f}{megabytes / seconds:>8.0f}"
                  f"{calls / seconds / 1e6:>9.2f}{peak:>9.1f}")
        floor_s, recur_s, peer_s = (results[n][0] for n in ("floor", "recur", "peer"))
        line = (f"{'':<28}recur/floor {recur_s / floor_s:.2f}   "
                f"peer/recur {peer_s / recur_s:.2f}   ")
        if "1core" in results:
            line += f"1core/recur {results['1core'][0] / recur_s:.2f}   "
            if results['1core'][2] > 0:  # GNU time counts in hundredths
                line += (f"processor time recur/1core "
                         f"{results['recur'][2] / results['1core'][2]:.2f}   ")
        if "2cores" in results:
            line += f"2cores/recur {results['2cores'][0] / recur_s:.2f}   "
            if "1core" in results:
                line += f"1core/2cores {results['1core'][0] / results['2cores'][0]:.2f}   "
        if "before" in results:
            pairs = list(zip(samples["recur"], samples["before"]))
            line += f"recur/before wall {statistics.median(a[0] / b[0] for a, b in pairs):.2f} "
            cpu = [a[2] / b[2] for a, b in pairs if a[2] > 0 and b[2] > 0]
            if cpu:  # GNU time counts in hundredths
                line += f"processor time {statistics.median(cpu):.2f} "
            line += f"({len(pairs)} pairs)   "
        if "cycles" in results:
            line += (f"cycles/recur {results['cycles'][0] / recur_s:.2f}   "
                     f"cycles1/recur {results['cycles1'][0] / recur_s:.2f}   ")
        line += (f"recur RSS/peer RSS {results['recur'][1] / results['peer'][1]:.2f}   "
                 f"recur us/call {recur_s / calls * 1e6:.3f} "
                 f"({(recur_s - start_up) / calls * 1e6:.3f} net of start-up)")
        print(line)
        if args.phases:
            phases = phase_times(directory, runs)
            print(f"{'':<28}phases: " + ", ".join(
                f"{name} {seconds:.3f}" for name, seconds in phases.items()))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
