#!/usr/bin/env python3
"""Makes the small demo music library that scripts/run.sh starts the server with.

Usage: make-demo-library.py FOLDER

Four albums (one a compilation) of short tones, one chord per track so each sounds different,
as MP3 files with ID3v2 tags and a cover picture per album (a spectrogram). Needs sox and lame.
Does nothing when FOLDER exists. The albums are made in FOLDER.partial and renamed into place
at the end, so an interrupted run leaves no half-made library behind. The same input gives the
same files on every run (sox -R seeds its dither with a fixed number).
"""

import os
import shutil
import subprocess
import sys
import tempfile

# Equal-tempered note frequencies (Hz) of the chords used below.
NOTE = {
    "C3": 130.81, "D3": 146.83, "E3": 164.81, "F3": 174.61, "G3": 196.00, "A3": 220.00,
    "B3": 246.94, "C4": 261.63, "D4": 293.66, "E4": 329.63, "F4": 349.23, "G4": 392.00,
    "A4": 440.00, "B4": 493.88, "C5": 523.25, "D5": 587.33, "E5": 659.25,
}

# (album, album artist or None, year, genre, wave, [(title, track artist, seconds, chord)]).
# The album artist only names the compilation's folder and cover: the server groups an album
# whose tracks have different artists as a compilation, and an album artist tag would file
# every track under it instead.
ALBUMS = [
    ("Harbour Lights", None, 2019, "Jazz", "sine", [
        ("Low Tide", "Aster Quartet", 24, ["C3", "E4", "G4", "B4"]),
        ("Fog Horn", "Aster Quartet", 30, ["D3", "F4", "A4", "C5"]),
        ("Pier Lamps", "Aster Quartet", 36, ["G3", "B3", "D4", "F4"]),
        ("Last Ferry", "Aster Quartet", 28, ["C3", "E4", "A4", "D5"]),
    ]),
    ("Northern Line", None, 2021, "Rock", "square", [
        ("Platform One", "The Lamplighters", 22, ["E3", "B3", "E4"]),
        ("Signal Box", "The Lamplighters", 34, ["A3", "E4", "A4"]),
        ("Night Mail", "The Lamplighters", 26, ["D3", "A3", "D4"]),
    ]),
    ("Glass Garden", None, 2022, "Ambient", "triangle", [
        ("Dew", "Mira Voss", 40, ["F3", "C4", "A4", "E5"]),
        ("Greenhouse", "Mira Voss", 32, ["C3", "G3", "E4", "B4"]),
        ("Moss", "Mira Voss", 38, ["A3", "E4", "C5"]),
    ]),
    ("Tone Sampler", "Various Artists", 2023, "Electronic", "sawtooth", [
        ("Blue Hour", "Aster Quartet", 20, ["D3", "F4", "A4"]),
        ("Crossing", "The Lamplighters", 25, ["G3", "D4", "G4"]),
        ("Seedling", "Mira Voss", 30, ["E3", "G3", "B3", "E4"]),
    ]),
]

SAMPLE_RATE = "44100"


def run(args, **kwargs):
    subprocess.run(args, check=True, **kwargs)


def make_tone(path, wave, seconds, chord, number):
    """A chord of `wave` voices mixed to stereo, with a slow tremolo that differs per track."""
    voices = []
    for note in chord:
        voices += [wave, str(NOTE[note])]
    run(["sox", "-R", "-q", "-r", SAMPLE_RATE, "-c", str(len(chord)), "-n", "-c", "2", "-b", "16", path,
         "synth", str(seconds)] + voices +
        ["remix", f"1-{len(chord)}", f"1-{len(chord)}",
         "tremolo", f"{1.5 + number * 0.75:.2f}", "40",
         "fade", "q", "0.5", str(seconds), "1.5",
         "gain", "-n", "-6"])


def make_cover(path, wave_path, album, artist):
    """The album's spectrogram as its cover picture (small enough for lame's 128 KB limit)."""
    run(["sox", "-R", "-q", wave_path, "-n", "remix", "-", "rate", "8k", "spectrogram", "-x", "240", "-y", "240",
         "-z", "70", "-t", album, "-c", artist, "-o", path])


def make_library(folder):
    partial = folder + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    with tempfile.TemporaryDirectory() as scratch:
        for album, album_artist, year, genre, wave, tracks in ALBUMS:
            artist_folder = album_artist or tracks[0][1]
            album_folder = os.path.join(partial, artist_folder, album)
            os.makedirs(album_folder)
            cover = os.path.join(scratch, "cover.png")
            for number, (title, artist, seconds, chord) in enumerate(tracks, start=1):
                wav = os.path.join(scratch, "track.wav")
                make_tone(wav, wave, seconds, chord, number)
                if number == 1:
                    make_cover(cover, wav, album, album_artist or artist)
                mp3 = os.path.join(album_folder, f"{number:02d} {title}.mp3")
                tags = ["--tt", title, "--ta", artist, "--tl", album, "--ty", str(year),
                        "--tn", f"{number}/{len(tracks)}", "--tg", genre, "--ti", cover]
                run(["lame", "--quiet", "--noreplaygain", "-b", "128", "--id3v2-only",
                     "--add-id3v2"] + tags + [wav, mp3])
                print(f"  {os.path.relpath(mp3, partial)}", file=sys.stderr)
    os.rename(partial, folder)


def main():
    if len(sys.argv) != 2:
        print("usage: make-demo-library.py FOLDER", file=sys.stderr)
        return 2
    folder = os.path.abspath(sys.argv[1])
    if os.path.isdir(folder):
        return 0
    print(f"Making the demo library in {folder}", file=sys.stderr)
    make_library(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
