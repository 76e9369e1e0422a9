#!/bin/sh
# Builds the programs in Release and runs the simulated card: warden and its
# applications under the process-manager stand-in, and a scripted day on it.
#   ./run.sh          the day, one line per step, then everything stops
#   ./run.sh --keep   the card stays up after the day until Ctrl-C or SIGTERM
# Root is needed only to install missing packages, and install-deps asks for
# it itself (sudo): run this as yourself, not with sudo, or the build folder
# belongs to root and a later run by another user cannot write it. As another
# user than root, the card's two steps that need root (kmsgd, imgcheck) are
# left out, and it says so.
# The scenes that show one program alone: examples/demo.sh build/release
set -eu
cd "$(dirname "$0")"
case "${1:-}" in
"" | --keep) ;;
*)
    echo "usage: ./run.sh [--keep]" >&2
    exit 2
    ;;
esac
scripts/install-deps
BUILD=${BUILD_DIR:-build/release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD"
exec examples/card/card.sh "$BUILD" "$@"
