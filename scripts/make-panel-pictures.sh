#!/usr/bin/env bash
# Regenerates src/remote/panel_pictures.cpp, the control panel's no-art and radio pictures as
# byte arrays, from the drawing in scripts/panel_pictures/make_panel_pictures.cpp.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O1 -fPIC scripts/panel_pictures/make_panel_pictures.cpp -o "$work/make" \
    $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$work/make" >"$work/panel_pictures.cpp"
mv "$work/panel_pictures.cpp" src/remote/panel_pictures.cpp
