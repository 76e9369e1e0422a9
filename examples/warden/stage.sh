#!/bin/sh
# Copies the example start-up tree into the root folder $1, with every path
# in the files moved under that folder, for running warden with
# WARDEN_FS_ROOT=$1.
set -eu
ROOT=$1
HERE=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$ROOT"
cp -R "$HERE/etc" "$ROOT/"
find "$ROOT/etc/kvt/base-plat/qelservice" -name '*.yaml' -exec sed -i "s#/etc/kvt/#$ROOT/etc/kvt/#g" {} +
