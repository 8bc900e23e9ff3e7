#!/bin/sh
# Renders every window and dialog to PNG files, offscreen, so that anyone can look at what
# the program shows without a desktop: build/screenshots/ at 100 % and build/screenshots/200/
# at 200 % scaling. Each renderer is a Screens.* test in tests/ui_qt/screens_*.cpp.
set -e
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j2 --target ui_qt_tests
out="$(pwd)/build/screenshots"
mkdir -p "$out/200"
QT_QPA_PLATFORM=offscreen KESTRUNE_SCREENSHOTS="$out" \
  ./build/tests/ui_qt/ui_qt_tests --gtest_filter='Screens.*'
QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=2 KESTRUNE_SCREENSHOTS="$out/200" \
  ./build/tests/ui_qt/ui_qt_tests --gtest_filter='Screens.*'
echo "Screenshots in $out (100 %) and $out/200 (200 %)"
