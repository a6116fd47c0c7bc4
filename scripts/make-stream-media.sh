#!/usr/bin/env bash
# Makes the MP3 fixtures of tests/data/streaming: short sox tones encoded with lame, one file per
# shape the frame reader and the stream must handle. The output is the same on every run, so the
# files are committed and can be remade at will.
#
#   cbr_stereo_tags.mp3  MPEG-1 Layer III, 128 kbit/s CBR, 44100 Hz stereo, 2 s; a padded ID3v2
#                        tag before the audio and an ID3v1 tag after it
#   vbr_mono_mpeg2.mp3   MPEG-2 Layer III, VBR with a Xing header, 22050 Hz mono, 2 s; ID3v2 only
#   cbr_320_32k.mp3      MPEG-1 Layer III, 320 kbit/s CBR, 32000 Hz stereo, 1.5 s; no tags;
#                        its frames are 1440 and 1441 bytes long
#   cbr_no_xing.mp3      MPEG-1 Layer III, 64 kbit/s CBR, 44100 Hz mono, 2 s; no tags and no
#                        Xing header (lame -t), so only its frames tell its length
#
# Usage: scripts/make-stream-media.sh [OUTPUT_FOLDER]   (default: tests/data/streaming)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-tests/data/streaming}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -R -D -n -r 44100 -c 2 -b 16 "$work/stereo.wav" synth 2 sine 440 sine 660 gain -6
lame --quiet --noreplaygain -b 128 --add-id3v2 --pad-id3v2-size 300 \
    --tt "Two Tones" --ta "Velmor Tests" --tl "Stream Fixtures" \
    "$work/stereo.wav" "$out/cbr_stereo_tags.mp3"

sox -R -D -n -r 22050 -c 1 -b 16 "$work/mono.wav" synth 2 pluck 220 gain -6
lame --quiet --noreplaygain -V 5 -m m --resample 22.05 --id3v2-only --tt "Pluck" \
    "$work/mono.wav" "$out/vbr_mono_mpeg2.mp3"

sox -R -D -n -r 32000 -c 2 -b 16 "$work/wide.wav" synth 1.5 sine 300 sine 500 gain -6
lame --quiet --noreplaygain -b 320 --resample 32 "$work/wide.wav" "$out/cbr_320_32k.mp3"

sox -R -D -n -r 44100 -c 1 -b 16 "$work/plain.wav" synth 2 sine 523 gain -6
lame --quiet --noreplaygain -t -b 64 -m m "$work/plain.wav" "$out/cbr_no_xing.mp3"

ls -l "$out"
