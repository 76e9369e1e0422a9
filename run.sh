#!/bin/sh
# Builds the programs in Release and runs the demo of each one's main job.
set -eu
cd "$(dirname "$0")"
scripts/install-deps
BUILD=${BUILD_DIR:-build/release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD"
exec examples/demo.sh "$BUILD"
