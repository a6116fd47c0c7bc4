#!/usr/bin/env bash
# Installs what Velmor needs, builds it in release mode and starts the server in the foreground
# with the local "PC" player and a switcher emulator as a second player.
#
#   scripts/run.sh [MUSIC_FOLDER]
#
# Without a folder it plays a small demo library, made once under build/demo/music. Its data
# folder and settings file are build/demo/home and build/demo/settings.json unless VELMOR_HOME
# and VELMOR_SETTINGS say otherwise, so a real installation is only touched when asked for.
# VELMOR_AUDIO_SINK, when set, is kept; without it and without a sound output the PC player
# plays silently in real time.
set -euo pipefail

if [ $# -gt 1 ]; then
    echo "usage: scripts/run.sh [MUSIC_FOLDER]" >&2
    exit 2
fi
if [ $# -eq 1 ]; then
    if [ ! -d "$1" ]; then
        echo "run.sh: no such folder: $1" >&2
        exit 2
    fi
    MUSIC=$(realpath "$1")
fi
cd "$(dirname "$0")/.."
ROOT=$PWD
DEMO=$ROOT/build/demo
MUSIC=${MUSIC:-$DEMO/music}
TOOL=$ROOT/build/release/tools/velmor-tool
EMULATOR=$ROOT/build/release/tools/switcher_emulator/velmor-switcher-emulator
SERVER=$ROOT/build/release/velmor

# ---- Build ----
bash scripts/install-deps.sh
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMOR_BENCH=OFF "${launcher[@]}"
cmake --build build/release --target velmor velmor-tool velmor-switcher-emulator

# ---- Data folder, settings and library ----
export VELMOR_HOME=${VELMOR_HOME:-$DEMO/home}
export VELMOR_SETTINGS=${VELMOR_SETTINGS:-$DEMO/settings.json}
mkdir -p "$DEMO" "$VELMOR_HOME" "$(dirname "$VELMOR_SETTINGS")"
if [ $# -eq 0 ]; then python3 scripts/make-demo-library.py "$MUSIC"; fi

# Whether the library already holds MUSIC, as a folder of its own or inside another one.
in_library() {
    "$TOOL" library list | python3 -c '
import json, sys
music = sys.argv[1]
folders = [f["Folder"].rstrip("/") for f in json.load(sys.stdin)]
sys.exit(0 if any(music == f or music.startswith(f + "/") for f in folders) else 1)' "$MUSIC"
}
if ! in_library; then
    echo "Adding $MUSIC to the library"
    "$TOOL" library add "$MUSIC" >/dev/null
fi

# ---- Players ----
PLAYERS_KEY='Software\Norvane\Velmor\Players'
if ! "$TOOL" settings get "$PLAYERS_KEY" Control >/dev/null 2>&1; then
    "$TOOL" players port 20030 >/dev/null
fi
"$TOOL" players enable PC >/dev/null

# The address of the named player (nothing when it has none); with --others, those of every other.
player_address() {
    "$TOOL" players list | python3 -c '
import json, sys
name, others = sys.argv[1], len(sys.argv) > 2
for p in json.load(sys.stdin)["Players"]:
    if (p["Name"] != name) == others and p["IP"] not in ("", "0.0.0.0"):
        print(p["IP"])' "$@"
}

EMULATOR_LOG=$DEMO/emulator.log
EMULATOR_IN=$DEMO/emulator.in
emulator_pid=""
server_pid=""
# shellcheck disable=SC2317  # called by the trap
stop_emulator() {
    if [ -n "$emulator_pid" ]; then
        kill -TERM "$emulator_pid" 2>/dev/null || true
        wait "$emulator_pid" 2>/dev/null || true
    fi
    rm -f "$EMULATOR_IN"
}
trap stop_emulator EXIT

# The emulator takes "key LINE" commands on its standard input: a fifo, opened for reading and
# writing so that it never sees an end of input when a writer closes it.
rm -f "$EMULATOR_IN"
mkfifo "$EMULATOR_IN"
: >"$EMULATOR_LOG"
taken=" $(player_address Demo-Switcher --others | tr '\n' ' ') "
ADDRESS=""
for n in $(seq 2 20); do
    candidate=127.0.0.$n
    if [[ $taken == *" $candidate "* ]]; then continue; fi
    "$EMULATOR" --address "$candidate" --quiet --log "$EMULATOR_LOG" <>"$EMULATOR_IN" &
    emulator_pid=$!
    # Up to 5 s for its "ready" report; exit code 3 means the ports of that address are taken.
    for _ in $(seq 50); do
        if grep -q "\"ready\".*\"$candidate\"\|\"$candidate\".*\"ready\"" "$EMULATOR_LOG" ||
            ! kill -0 "$emulator_pid" 2>/dev/null; then break; fi
        sleep 0.1
    done
    if kill -0 "$emulator_pid" 2>/dev/null; then
        ADDRESS=$candidate
        break
    fi
    code=0
    wait "$emulator_pid" || code=$?
    emulator_pid=""
    if [ "$code" -ne 3 ]; then
        echo "run.sh: the switcher emulator stopped with exit code $code; see $EMULATOR_LOG" >&2
        exit 1
    fi
    echo "run.sh: $candidate is taken, trying the next address"
done
if [ -z "$ADDRESS" ]; then
    echo "run.sh: the switcher emulator could not start on 127.0.0.2 to 127.0.0.20" >&2
    exit 1
fi
current=$(player_address Demo-Switcher)
if [ "$current" != "$ADDRESS" ]; then
    if [ -n "$current" ]; then "$TOOL" players remove Demo-Switcher >/dev/null; fi
    "$TOOL" players add Demo-Switcher "$ADDRESS" >/dev/null
fi
"$TOOL" players enable Demo-Switcher >/dev/null

# ---- Audio ----
# A sound output: a PulseAudio or PipeWire socket or an ALSA playback device, and the default
# GStreamer sink opens.
has_audio_output() {
    local run=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}
    [ -S "$run/pulse/native" ] || [ -S "$run/pipewire-0" ] ||
        compgen -G '/dev/snd/pcmC*D*p' >/dev/null || return 1
    timeout 5 gst-launch-1.0 -q audiotestsrc num-buffers=1 ! autoaudiosink >/dev/null 2>&1
}
audio_note="the default audio output"
if [ -n "${VELMOR_AUDIO_SINK:-}" ]; then
    audio_note="VELMOR_AUDIO_SINK=\"$VELMOR_AUDIO_SINK\""
elif ! has_audio_output; then
    export VELMOR_AUDIO_SINK="fakesink sync=true"
    audio_note="no audio output found: plays silently in real time (VELMOR_AUDIO_SINK=\"fakesink sync=true\")"
fi

# ---- Start ----
base=$("$TOOL" settings get "$PLAYERS_KEY" Control)
slot=$("$TOOL" players list | python3 -c '
import json, sys
print(next(p["Slot"] for p in json.load(sys.stdin)["Players"] if p["Name"] == "Demo-Switcher"))')
cat <<EOF

Velmor
  Data folder:    $VELMOR_HOME
  Settings file:  $VELMOR_SETTINGS
  Library folder: $MUSIC
  Players:
    PC, $audio_note
        remote displays (text) on port $base, cover art http://127.0.0.1:$((base + 2))/
    Demo-Switcher, the switcher emulator on $ADDRESS
        remote displays (text) on port $((base + 3 * slot)), touch panels (XML) on port $((base + 3 * slot + 1)),
        cover art http://127.0.0.1:$((base + 3 * slot + 2))/
  Remote displays find the players on UDP port 20030.
  Keypad lines to the emulator (it sends them to the server), from another terminal:
    echo 'key SA=1' > $EMULATOR_IN    # source Albums: plays the first album
    echo 'key c=4'  > $EMULATOR_IN    # next track; also c=1 play, c=3 pause, c=2 stop, GS=? status
  What the emulator receives and plays: $EMULATOR_LOG
  Ctrl-C stops the server.

EOF

# The server runs as a child, in a process group of its own, so that it gets exactly one
# shutdown signal (the terminal's Ctrl-C reaches only this script, which forwards it) and the
# emulator is stopped only after the server has shut down in order.
set -m
"$SERVER" &
server_pid=$!
set +m
trap 'kill -TERM "$server_pid" 2>/dev/null || true' INT TERM HUP
while kill -0 "$server_pid" 2>/dev/null; do
    wait "$server_pid" || true
done
status=0
wait "$server_pid" || status=$?
exit "$status"
