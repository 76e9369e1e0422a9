#!/usr/bin/python3
"""Pair-by-pair ratios of pipelink_bench's JSON output (--benchmark_out).

Each "<case>/pipelink/<rest>" run is paired with the "<case>/bare/<rest>" run
(and any "<case>/bare_<variant>/<rest>") of the same repetition (random
interleaving runs them side by side), and the ratio pipelink / bare of each
figure is taken per pair: p50_us and p99_us for
round trips (lower is better), items_per_second for the concurrent case
(higher is better). Prints min / median / max over the pairs, and the
memory counters of runs that have no bare twin.
"""
import json
import re
import statistics
import sys


def main(path):
    with open(path) as f:
        runs = [r for r in json.load(f)["benchmarks"] if r.get("run_type") == "iteration"]
    by_key = {}
    for r in runs:
        by_key[(r["run_name"], r.get("repetition_index", 0))] = r
    figures = {}
    for (name, rep), bare in sorted(by_key.items()):
        match = re.search(r"/(bare(?:_\w+)?)/", name)
        if match is None:
            continue
        run = by_key.get((name[:match.start()] + "/pipelink/" + name[match.end():], rep))
        if run is None or run.get("error_occurred") or bare.get("error_occurred"):
            continue
        for counter in ("p50_us", "p99_us", "items_per_second"):
            if counter in run and counter in bare and bare[counter] > 0:
                key = (run["run_name"], match.group(1), counter)
                figures.setdefault(key, []).append(run[counter] / bare[counter])
    # Runs without a bare twin: their own counters.
    paired = {name for name, _, _ in figures}
    alone = {}
    for (name, rep), run in sorted(by_key.items()):
        if "/pipelink" in name and name not in paired and not run.get("error_occurred"):
            for counter, value in run.items():
                if counter.endswith("_kib") or counter in ("sent", "handled"):
                    alone.setdefault((name, counter), []).append(value)
    if not figures:
        print("no pairs found", file=sys.stderr)
        return 1
    print("%-42s %-13s %-17s %5s %7s %7s %7s" % ("pipelink run", "/ bare run", "figure", "pairs", "min", "median",
                                                   "max"))
    for (name, bare, counter), ratios in sorted(figures.items()):
        print("%-42s %-13s %-17s %5d %7.2f %7.2f %7.2f" % (name, bare, counter, len(ratios), min(ratios),
                                                          statistics.median(ratios), max(ratios)))
    for (name, counter), values in sorted(alone.items()):
        print("%-42s %-13s %-17s %5d %7.0f %7.0f %7.0f" % (name, "(alone)", counter, len(values), min(values),
                                                          statistics.median(values), max(values)))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: ratios.py BENCH_JSON", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
