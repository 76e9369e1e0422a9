#!/bin/sh
# Shows each built program doing its main job; each program adds a scene
# under examples/scenes/ that receives the build folder as its argument.
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-$HERE/../build/release}" && pwd)
export DEMO_BIN="$BUILD/bin" DEMO_LIB="$BUILD/lib"
DEMO_WORK=$(mktemp -d)
export DEMO_WORK
trap 'rm -rf "$DEMO_WORK"' EXIT
# A failing scene says why; the others still run, and the demo then fails.
failed=""
for scene in "$HERE"/scenes/*.sh; do
    [ -f "$scene" ] || continue
    name=$(basename "$scene" .sh)
    echo "=== $name"
    if ! sh "$scene" "$BUILD"; then
        echo "=== $name FAILED"
        failed="$failed $name"
    fi
done
if [ -n "$failed" ]; then
    echo "failed scenes:$failed"
    exit 1
fi
