#!/bin/sh
# Sets up, builds and runs the program (arguments are passed on).
set -e
cd "$(dirname "$0")/.."
sh scripts/setup.sh
sh scripts/build.sh default
exec ./build/app/kestrune "$@"
