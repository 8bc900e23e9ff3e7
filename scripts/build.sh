#!/bin/sh
# scripts/build.sh PRESET: configures (once) and builds one CMake preset.
set -e
cd "$(dirname "$0")/.."
preset=${1:-default}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
