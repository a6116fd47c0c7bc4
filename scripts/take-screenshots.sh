#!/usr/bin/env bash
# Takes the window's pictures in docs/screenshots under Xvfb, with the demo library playing on the
# local player (a silent sink): each library page, an album's tracks, the player while playing,
# the album art view and the configuration window's pages. The pictures are for review, not
# compared by any test.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v xvfb-run >/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then apt-get install -y xvfb; else sudo apt-get install -y xvfb; fi
fi
cmake -S . -B build/shots -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_BENCH=OFF >/dev/null
cmake --build build/shots --target desktop_tests
python3 scripts/make-demo-library.py build/demo/music
out=$PWD/docs/screenshots
mkdir -p "$out"
xvfb-run -a -s "-screen 0 1600x1000x24" env QT_QPA_PLATFORM=xcb VELMOR_SCREENSHOTS="$out" \
    VELMOR_DEMO_MUSIC="$PWD/build/demo/music" build/shots/tests/desktop/desktop_tests \
    --gtest_filter='*Screenshots*'
ls "$out"
