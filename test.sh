#!/bin/sh
# Builds the whole tree (tests and benchmarks included) in every configuration
# that must keep compiling, and runs the tests:
#   1. GCC, Debug, AddressSanitizer + UndefinedBehaviorSanitizer: every test;
#   2. GCC, ThreadSanitizer: the concurrency tests;
#   3. GCC, Release: every test once, for faults that only optimisation shows;
#   4. clang, ASan + UBSan, every library instrumented for coverage: each fuzz
#      target runs FUZZ_SECONDS (default 5) seconds from its seeds.
# Each build folder can be moved with an environment variable (BUILD_DIR,
# TSAN_BUILD_DIR, RELEASE_BUILD_DIR, FUZZ_BUILD_DIR).
set -eu
cd "$(dirname "$0")"
# The verdict of a run that stopped early (set -e): the failing step's output is above.
trap 'status=$?; [ "$status" -eq 0 ] || echo "test.sh: FAILED (exit status $status); the failing step is above" >&2' EXIT
scripts/install-deps

BUILD=${BUILD_DIR:-build/asan}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DENABLE_SANITIZERS=ON -DBUILD_TESTING=ON \
    -DBUILD_BENCH=ON >/dev/null
cmake --build "$BUILD"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"

# The concurrency tests (programs named *_concurrency_test, suites named
# *Concurrency) again in a small ThreadSanitizer build.
TSAN_BUILD=${TSAN_BUILD_DIR:-build/tsan}
cmake -S . -B "$TSAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DENABLE_TSAN=ON -DBUILD_TESTING=ON >/dev/null
TSAN_TARGETS=$(ninja -C "$TSAN_BUILD" -t targets all | sed -n 's/^\([A-Za-z0-9_]*_concurrency_test\): phony$/\1/p' | grep -v "^cmake_" || true)
if [ -n "$TSAN_TARGETS" ]; then
    # shellcheck disable=SC2086
    cmake --build "$TSAN_BUILD" --target $TSAN_TARGETS
    TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
        ctest --test-dir "$TSAN_BUILD" --output-on-failure -j"$(nproc)" -R 'Concurrency\.'
fi

# The optimised build of everything (./run.sh builds its programs in the same
# folder, so the two share their objects).
RELEASE_BUILD=${RELEASE_BUILD_DIR:-build/release}
cmake -S . -B "$RELEASE_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DBUILD_BENCH=ON >/dev/null
cmake --build "$RELEASE_BUILD"
ctest --test-dir "$RELEASE_BUILD" --output-on-failure -j"$(nproc)"

# clang builds the whole tree once more, with the libFuzzer binaries.
FUZZ_BUILD=${FUZZ_BUILD_DIR:-build/fuzz}
cmake -S . -B "$FUZZ_BUILD" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DENABLE_SANITIZERS=ON -DENABLE_FUZZERS=ON -DBUILD_TESTING=ON -DBUILD_BENCH=ON >/dev/null
cmake --build "$FUZZ_BUILD"
scripts/run-fuzzers "$FUZZ_BUILD" "${FUZZ_SECONDS:-5}"
echo "test.sh: all builds and tests passed (asan, tsan, release, fuzz)"
