#!/bin/sh
# Pipelink against bare sockets, the two sides interleaved in one run, with
# pair-by-pair ratios. Usage: compare.sh BENCH_BINARY [REPETITIONS [CPUS]]
# CPUS (e.g. "6,7") pins the run with taskset. Prints the machine's load
# before and after, since other work on the machine moves the figures.
set -eu
bin=$1
reps=${2:-15}
cpus=${3:-}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
echo "load before: $(cat /proc/loadavg)"
if [ -n "$cpus" ]; then
    set -- taskset -c "$cpus" "$bin"
else
    set -- "$bin"
fi
"$@" --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
    --benchmark_min_time=0.2 --benchmark_out="$out" --benchmark_out_format=json >/dev/null
echo "load after:  $(cat /proc/loadavg)"
/usr/bin/python3 "$(dirname "$0")/ratios.py" "$out"
