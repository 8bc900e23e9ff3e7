#!/bin/sh
# Sets up, builds and runs every test: the default build (unit, interop, ui, slow), then the
# sanitizer build (ASan+UBSan) with its unit tests and the bounded fuzz runs.
set -e
cd "$(dirname "$0")/.."
sh scripts/setup.sh
sh scripts/build.sh default
ctest --preset default
sh scripts/build.sh sanitize
ctest --preset sanitize -L 'unit|fuzz'
