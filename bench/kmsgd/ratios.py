#!/usr/bin/python3
"""Ratios of kmsgd_bench results, pair by pair.

Reads the JSON of a kmsgd_bench run made with repetitions and random
interleaving, pairs the i-th repetition of each kmsgd case with the i-th of
the bare read (and the bare read with a write of each record, the floor of
any forwarder that writes one line per record), and prints min/median/max of
the CPU-time ratios; for the
burst, min/median/max of the CPU ratio measured inside each run and the
records lost by each reader.

  kmsgd_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \\
      --benchmark_format=json > out.json && bench/kmsgd/ratios.py out.json
"""
import json
import statistics
import sys


def spread(values):
    return "min %.2f  median %.2f  max %.2f" % (min(values), statistics.median(values), max(values))


def main(path):
    with open(path) as f:
        run = json.load(f)
    reps = {}
    for b in run["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        reps.setdefault(b["run_name"], []).append(b)
    ctx = run["context"]
    print("load average: %s" % " ".join("%.2f" % x for x in ctx.get("load_avg", [])))
    for name, base in (("BM_KmsgdReadPass/log_file:0", "BM_BareKmsgRead"),
                       ("BM_KmsgdReadPass/log_file:1", "BM_BareKmsgRead"),
                       ("BM_BareKmsgReadWrite", "BM_BareKmsgRead"),
                       ("BM_KmsgdReadPass/log_file:1", "BM_BareKmsgReadWrite")):
        pairs = list(zip(reps.get(name, []), reps.get(base, [])))
        if pairs:
            ratios = [a["cpu_time"] / b["cpu_time"] for a, b in pairs]
            print("%s / %s, CPU per record (%d pairs): %s" % (name, base, len(pairs), spread(ratios)))
    burst = [b for key, runs in reps.items() if key.startswith("BM_Burst20000") for b in runs]
    if burst:
        print("burst of 20000, kmsgd CPU / bare CPU per record (%d runs): %s"
              % (len(burst), spread([b["cpu_ratio"] for b in burst])))
        print("burst, kmsgd CPU / CPU of a bare reader that writes each record (%d runs): %s"
              % (len(burst), spread([b["cpu_ratio_to_bare_write"] for b in burst])))
        print("  kmsgd ns per record: %s" % spread([b["kmsgd_cpu_ns_per_record"] for b in burst]))
        print("  bare ns per record:  %s" % spread([b["bare_cpu_ns_per_record"] for b in burst]))
        print("  bare reader that writes, ns per record: %s"
              % spread([b["bare_write_cpu_ns_per_record"] for b in burst]))
        print("  records lost by kmsgd: %s" % spread([b["kmsgd_lost"] for b in burst]))
        print("  records lost by the bare reader: %s" % spread([b["bare_lost"] for b in burst]))
        print("  records lost by the bare reader that writes: %s" % spread([b["bare_write_lost"] for b in burst]))


if __name__ == "__main__":
    main(sys.argv[1])
