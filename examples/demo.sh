#!/bin/sh
# Shows each built program doing its main job; each program adds a scene
# under examples/scenes/ that receives the build folder as its argument.
# Ctrl-C (or SIGTERM) ends it at once, in any scene: the scene runs in a
# process group of its own, which is stopped with everything in it, and then
# the demo's folder is removed.
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-$HERE/../build/release}" && pwd)
export DEMO_BIN="$BUILD/bin" DEMO_LIB="$BUILD/lib"
DEMO_WORK=$(mktemp -d)
export DEMO_WORK
SCENE=""
# SIGTERM to the scene's group, SIGKILL to what is left of it after 5 s.
stop_scene() {
    [ -n "$SCENE" ] || return 0
    kill -s TERM -- "-$SCENE" 2>/dev/null || true
    i=0
    while kill -s 0 -- "-$SCENE" 2>/dev/null && [ "$i" -lt 50 ]; do
        i=$((i + 1))
        sleep 0.1
    done
    kill -s KILL -- "-$SCENE" 2>/dev/null || true
    wait "$SCENE" 2>/dev/null || true
    SCENE=""
}
trap 'stop_scene; rm -rf "$DEMO_WORK"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# A failing scene says why; the others still run, and the demo then fails.
failed=""
for scene in "$HERE"/scenes/*.sh; do
    [ -f "$scene" ] || continue
    name=$(basename "$scene" .sh)
    echo "=== $name"
    # In the background, so that the wait, and with it the demo, ends on a signal.
    setsid sh "$scene" "$BUILD" &
    SCENE=$!
    status=0
    wait "$SCENE" || status=$?
    SCENE=""
    if [ "$status" -ne 0 ]; then
        echo "=== $name FAILED"
        failed="$failed $name"
    fi
done
if [ -n "$failed" ]; then
    echo "failed scenes:$failed"
    exit 1
fi
