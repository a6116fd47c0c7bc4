#!/usr/bin/env bash
# Builds and runs every test on a fresh Debian 12 machine: installs the dependencies, checks
# formatting, builds the program, its tools and benchmarks optimised with warnings as errors, runs
# each fuzz target for a few seconds, runs the tests of the threaded layers (library, storage,
# library sync, playlists, streaming, remote, player, window, shell) under ThreadSanitizer, then
# builds and runs every test under AddressSanitizer + UndefinedBehaviorSanitizer (ctest's summary
# is the last line). The tests run in the sanitizer builds only: a third build of them would not
# fit the half hour the test command has.
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS=${VELMOR_FUZZ_SECONDS:-5}
export QT_QPA_PLATFORM=offscreen

echo "== dependencies"
bash scripts/install-deps.sh

echo "== formatting"
bash scripts/check-format.sh

echo "== build (warnings as errors)"
# Optimised without debug information; the sanitizer builds below keep line tables for their
# reports.
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DVELMOR_WERROR=ON -DVELMOR_TESTS=OFF
cmake --build build/ci

echo "== fuzz targets (${FUZZ_SECONDS} s each)"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMOR_FUZZ=ON
cmake --build build/fuzz
for target in build/fuzz/tests/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus=$(mktemp -d)
    if [ -d "tests/fuzz/corpus/${name#fuzz_}" ]; then
        cp -r "tests/fuzz/corpus/${name#fuzz_}/." "$corpus/"
    fi
    log=$(mktemp)
    echo "-- $name"
    if ! "$target" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 "$corpus" >"$log" 2>&1; then
        cat "$log"
        echo "$name found a crash" >&2
        exit 1
    fi
    grep -E '^(Done|stat::number_of_executed_units)' "$log" || tail -n 2 "$log"
    rm -rf "$corpus" "$log"
done

echo "== tests of the threaded layers under ThreadSanitizer"
tsan_tests=(base_tests library_tests storage_tests library_sync_tests playlists_tests streaming_tests
    remote_tests player_tests desktop_tests shell_tests)
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DVELMOR_TSAN=ON \
    -DVELMOR_WERROR=ON -DVELMOR_BENCH=OFF
cmake --build build/tsan --target "${tsan_tests[@]}"
tsan_regex="^($(IFS='|'; echo "${tsan_tests[*]}"))\\."
# Qt, GLib and GStreamer are not built with ThreadSanitizer: it is kept out of their insides.
tsan_options=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1
TSAN_OPTIONS="$tsan_options:suppressions=$PWD/tests/tsan.supp" \
    ctest --test-dir build/tsan -j2 --output-on-failure -R "$tsan_regex"

echo "== tests under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DVELMOR_SANITIZE=ON \
    -DVELMOR_WERROR=ON -DVELMOR_BENCH=OFF
cmake --build build/asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/asan -j2 --output-on-failure
