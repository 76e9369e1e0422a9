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
for scene in "$HERE"/scenes/*.sh; do
    [ -f "$scene" ] || continue
    echo "=== $(basename "$scene" .sh)"
    sh "$scene" "$BUILD"
done
