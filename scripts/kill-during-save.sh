#!/usr/bin/env bash
# Reliability scenario: kills velmor-tool (SIGKILL) in the middle of a database save, again and
# again, and checks every time that the target database file still loads intact, as either the
# previous version or the new one, never a mix or a truncated file.
#
#   scripts/kill-during-save.sh [VELMOR_TOOL] [ROUNDS] [TRACKS]
#
# Defaults: build/sync-rel/tools/velmor-tool, 50 rounds, 60000 tracks.
set -euo pipefail

tool=${1:-build/sync-rel/tools/velmor-tool}
rounds=${2:-50}
tracks=${3:-60000}
[ -x "$tool" ] || { echo "no velmor-tool at $tool" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Two source databases that differ by one track, so the target always shows which one it holds.
python3 - "$work" "$tracks" <<'PY'
import sys
work, count = sys.argv[1], int(sys.argv[2])
def write(name, n):
    with open(f"{work}/{name}", "w") as f:
        f.write('<?xml version="1.0"?>\n<Hashs>\n  <HashItem>\n    <Hash>00FF</Hash>\n'
                '    <Path>/m</Path>\n  </HashItem>\n</Hashs>\n<Info>\n  <AutoManage>0</AutoManage>\n'
                '  <SearchPath>/m</SearchPath>\n</Info>\n<Tracks>\n')
        for i in range(n):
            f.write(f"  <Track>\n    <TrkNm>Song {i}</TrkNm>\n    <Arst>Artist {i % 300}</Arst>\n"
                    f"    <Abm>Album {i % 2000}</Abm>\n    <Gnr>Rock</Gnr>\n    <ArtID></ArtID>\n"
                    f"    <Path>/m/a{i % 300}/b{i % 2000}/{i:06d}.mp3</Path>\n    <TrkNo>{i % 20 + 1}</TrkNo>\n"
                    f"    <Pnt>0</Pnt>\n    <TrkLgth>200</TrkLgth>\n    <DtAdd>01/02/2020</DtAdd>\n"
                    f"    <Yr>1999</Yr>\n  </Track>\n")
        f.write("</Tracks>\n")
write("a.xml", count)
write("b.xml", count + 1)
PY

track_count() { # prints the number of tracks the loader reads from $1; fails if it stopped early
    local err="$work/err"
    "$tool" db "$1" 2>"$err" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["Tracks"]))'
    if [ -s "$err" ]; then cat "$err" >&2; return 1; fi
}

target="$work/target.xml"
"$tool" db-resave "$work/a.xml" "$target"
start=$(date +%s%N)
"$tool" db-resave "$work/b.xml" "$work/timing.xml"
save_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "one save takes about ${save_ms} ms; killing saves at random moments within it"

expected=$tracks
killed=0
for round in $(seq 1 "$rounds"); do
    if (( round % 2 )); then source=b.xml; next=$((tracks + 1)); else source=a.xml; next=$tracks; fi
    "$tool" db-resave "$work/$source" "$target" &
    pid=$!
    delay_ms=$(( RANDOM % (save_ms + 1) ))
    sleep "$(awk -v ms="$delay_ms" 'BEGIN { print ms / 1000 }')"
    if kill -KILL "$pid" 2>/dev/null; then killed=$((killed + 1)); fi
    wait "$pid" 2>/dev/null || true
    got=$(track_count "$target") || { echo "round $round: the target does not load intact" >&2; exit 1; }
    if [ "$got" != "$expected" ] && [ "$got" != "$next" ]; then
        echo "round $round: $got tracks, expected $expected or $next" >&2
        exit 1
    fi
    expected=$got
done
echo "$rounds rounds, $killed saves killed mid-way: the database file loaded intact every time"
