#!/usr/bin/env bash
# Compares what two builds of velmor-tool make of the same music folder: the recursive scan, the
# single-folder scan and the database file of a full search ("library add"), with GUIDs and the
# data folder's own path masked. Exits 1 at the first difference. Used to show that a change to
# the scan leaves its result as it was:
#
#   scripts/compare-scan.sh OLD/velmor-tool NEW/velmor-tool FOLDER
set -euo pipefail
if [ $# -ne 3 ]; then
    echo "usage: $0 OLD_TOOL NEW_TOOL FOLDER" >&2
    exit 2
fi
old_tool=$1 new_tool=$2 folder=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
for side in old new; do
    tool=$old_tool
    [ "$side" = new ] && tool=$new_tool
    "$tool" scan "$folder" > "$work/$side.scan"
    "$tool" scan "$folder" --folder-only > "$work/$side.folder"
    mkdir -p "$work/$side-home"
    VELMOR_HOME="$work/$side-home" VELMOR_SETTINGS="$work/$side-home/settings" \
        "$tool" library add "$folder" > /dev/null
    # Extracted art is named by a fresh GUID; its bytes stand for it.
    cat "$work/$side-home"/Libraries/*.xml | sed -E -e "s#$work/$side-home#HOME#g" \
        -e 's/\{[0-9A-F-]{36}\}/{GUID}/g' > "$work/$side.db"
    for art in "$work/$side-home"/Libraries/*; do
        case "$art" in *.xml) ;; *) md5sum < "$art" ;; esac
    done | sort > "$work/$side.art"
done
status=0
for part in scan folder db art; do
    if cmp -s "$work/old.$part" "$work/new.$part"; then
        echo "same $part ($(wc -c < "$work/new.$part") bytes)"
    else
        echo "DIFFERENT $part:"
        diff "$work/old.$part" "$work/new.$part" | head -20
        status=1
    fi
done
exit $status
