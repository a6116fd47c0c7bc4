#!/usr/bin/env bash
# Installs what Velmor needs, builds it in release mode and starts it. Until the server itself
# exists this shows what the inspector tool can do.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMOR_BENCH=OFF
cmake --build build/release
exec build/release/tools/velmor-tool help
