#!/usr/bin/python3
"""Pair-by-pair ratios of pipelink_bench's JSON output (--benchmark_out).

Each "<case>/pipelink/<rest>" run is paired with the "<case>/bare/<rest>" run
of the same repetition (random interleaving runs them side by side), and the
ratio pipelink / bare of each figure is taken per pair: p50_us and p99_us for
round trips (lower is better), items_per_second for the concurrent case
(higher is better). Prints min / median / max over the pairs.
"""
import json
import statistics
import sys


def main(path):
    with open(path) as f:
        runs = [r for r in json.load(f)["benchmarks"] if r.get("run_type") == "iteration"]
    by_key = {}
    for r in runs:
        by_key[(r["run_name"], r.get("repetition_index", 0))] = r
    figures = {}
    for (name, rep), run in sorted(by_key.items()):
        if "/pipelink" not in name:
            continue
        bare = by_key.get((name.replace("/pipelink", "/bare", 1), rep))
        if bare is None or run.get("error_occurred") or bare.get("error_occurred"):
            continue
        for counter in ("p50_us", "p99_us", "items_per_second"):
            if counter in run and counter in bare and bare[counter] > 0:
                figures.setdefault((name, counter), []).append(run[counter] / bare[counter])
    if not figures:
        print("no pairs found", file=sys.stderr)
        return 1
    print("%-44s %-17s %5s %7s %7s %7s" % ("pipelink / bare", "figure", "pairs", "min", "median", "max"))
    for (name, counter), ratios in sorted(figures.items()):
        print("%-44s %-17s %5d %7.2f %7.2f %7.2f" % (name, counter, len(ratios), min(ratios),
                                                   statistics.median(ratios), max(ratios)))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: ratios.py BENCH_JSON", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
