#!/usr/bin/env bash
# Fails when a C++ file of the project differs from what clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -co --exclude-standard -- '*.h' '*.cpp' | grep -v '^tests/layering/bad/' |
    while read -r file; do [ -f "$file" ] && printf '%s\n' "$file"; done |
    xargs -r clang-format --dry-run --Werror
