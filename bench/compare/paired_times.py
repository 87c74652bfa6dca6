#!/usr/bin/env python3
"""Times two whole commands alternately in one run and prints the ratio.

Usage: paired_times.py [--runs N] [--warmup N] [--peak] NAME LABEL_A LABEL_B -- A... --vs-- B...

Runs A and B by turns (A B, then B A, and so on, so that neither always
follows the other), each with its output thrown away, and prints one line:
the medians of wall time and of CPU time (user + sys of the process and its
children) of each, the ratios A / B (below 1: A is faster) and the load
average at the end. On a loaded machine the CPU ratio is the steadier one;
the wall ratio is the one to read for a program that runs on several cores.
With --peak it also prints the medians of each one's peak memory (the
largest resident set of the process or of a child it waited for) and their
ratio.
"""
import os
import statistics
import sys
import time


def run_once(command, quiet=True):
    # posix_spawn (vfork-like): a fork of this interpreter would charge the
    # copy of its page tables to the child, a cost larger than a small
    # program's whole run.
    devnull = [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_WRONLY, 0) for fd in (1, 2)]
    start = time.perf_counter()
    pid = os.posix_spawnp(command[0], command, os.environ, file_actions=devnull if quiet else ())
    _, status, usage = os.wait4(pid, 0)
    wall = (time.perf_counter() - start) * 1e3
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"paired_times: {' '.join(command)} failed")
    # ru_maxrss is in KiB on Linux.
    return wall, (usage.ru_utime + usage.ru_stime) * 1e3, usage.ru_maxrss / 1024


def time_rounds(commands, runs, warmup=0):
    """Runs every (name, setup, argv) of `commands` once per round, the order
    reversed every other round; `setup` (an argv or None) runs untimed
    before each run. Returns {name: (median wall ms, median cpu ms)}."""
    return {name: m[:2] for name, m in measure_rounds(commands, runs, warmup).items()}


def measure_rounds(commands, runs, warmup=0):
    """`time_rounds` with the median peak memory (MiB) third."""
    def one(setup, argv):
        if setup:
            run_once(setup)
        return run_once(argv)
    for _ in range(warmup):
        for _, setup, argv in commands:
            one(setup, argv)
    times = {name: [] for name, _, _ in commands}
    for i in range(runs):
        for name, setup, argv in (commands if i % 2 == 0 else commands[::-1]):
            times[name].append(one(setup, argv))
    return {name: tuple(statistics.median(t[k] for t in ts) for k in range(3))
            for name, ts in times.items()}


def main(argv):
    runs, warmup, peak = 11, 1, False
    while argv and argv[0] in ("--runs", "--warmup", "--peak"):
        if argv[0] == "--peak":
            peak = True
            argv = argv[1:]
            continue
        if argv[0] == "--runs":
            runs = int(argv[1])
        else:
            warmup = int(argv[1])
        argv = argv[2:]
    name, label_a, label_b = argv[0:3]
    rest = argv[3:]
    if not rest or rest[0] != "--" or "--vs--" not in rest:
        sys.exit(__doc__)
    split = rest.index("--vs--")
    a, b = rest[1:split], rest[split + 1:]
    medians = measure_rounds([("a", None, a), ("b", None, b)], runs, warmup)
    (aw, ac, ap), (bw, bc, bp) = medians["a"], medians["b"]
    ratio = lambda x, y: f"{x / y:.2f}" if y > 0 else "-"
    load = " ".join(f"{x:.1f}" for x in os.getloadavg())
    memory = (f" | peak {label_a} {ap:.0f} MiB, {label_b} {bp:.0f} MiB, "
              f"{label_a}/{label_b} {ratio(ap, bp)}x" if peak else "")
    print(f"{name}: {label_a} {aw:.2f} ms wall, {ac:.2f} ms cpu | {label_b} {bw:.2f} ms wall, "
          f"{bc:.2f} ms cpu | {label_a}/{label_b} wall {ratio(aw, bw)}x, cpu {ratio(ac, bc)}x"
          f"{memory} (median of {runs} paired runs, load {load})")


if __name__ == "__main__":
    main(sys.argv[1:])
