#!/bin/sh
# Builds every test with AddressSanitizer and UndefinedBehaviorSanitizer and runs them all.
set -eu
cd "$(dirname "$0")"
scripts/install-deps
BUILD=${BUILD_DIR:-build/asan}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DENABLE_SANITIZERS=ON -DBUILD_TESTING=ON >/dev/null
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
