#!/usr/bin/python3
"""Makes the MP3 fixtures of tests/data.

Audio comes from sox tones encoded with lame (mono, 8 kHz, a few seconds, so each file stays a
few kilobytes); tags are written with mutagen, or by hand where a tag must hold what mutagen does
not write (ID3v2.2, ID3v1 only). Output is the same on every run, so the files can be committed
and remade at will.

Usage: make-test-media.py [OUTPUT_FOLDER]   (default: tests/data beside this script's folder)
"""
import pathlib
import struct
import subprocess
import sys
import tempfile
import zlib

from mutagen.id3 import (APIC, ID3, TALB, TCON, TDRC, TIT2, TLEN, TPE1, TPOS, TRCK)

# A 2x2 JPEG and a 1x1 PNG: real images, so whoever looks at an extracted file sees a picture.
JPEG = bytes.fromhex(
    "ffd8ffe000104a46494600010101006400640000ffdb004300100b0c0e0c0a100e0d0e1211101318281a18161618"
    "3123251d283a333d3c3933383740485c4e404457453738506d51575f626768673e4d71797064785c656763ffdb00"
    "43011112121815182f1a1a2f63423842636363636363636363636363636363636363636363636363636363636363"
    "6363636363636363636363636363636363636363ffc00011080002000203012200021101031101ffc4001f000001"
    "0501010101010100000000000000000102030405060708090a0bffc400b510000201030302040305050404000001"
    "7d01020300041105122131410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a25"
    "262728292a3435363738393a434445464748494a535455565758595a636465666768696a737475767778797a8384"
    "85868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5"
    "d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9faffc4001f0100030101010101010101010000000000"
    "000102030405060708090a0bffc400b5110002010204040304070504040001027700010203110405213106124151"
    "0761711322328108144291a1b1c109233352f0156272d10a162434e125f11718191a262728292a35363738393a43"
    "4445464748494a535455565758595a636465666768696a737475767778797a82838485868788898a929394959697"
    "98999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5e6e7e8"
    "e9eaf2f3f4f5f6f7f8f9faffda000c03010002110311003f00c7a28a2b84fa83ffd9")


def png_1x1(rgb):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    ihdr = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(b"\x00" + bytes(rgb), 9)) + chunk(b"IEND", b""))


PNG = png_1x1((30, 30, 200))


def run(*args):
    subprocess.run(args, check=True)


def encode(wav, mp3, *lame_options):
    run("lame", "--quiet", "-m", "m", "--resample", "8", *lame_options, str(wav), str(mp3))


def synchsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def v22_frame(frame_id, data):
    return frame_id + len(data).to_bytes(3, "big") + data


def v22_text(frame_id, text):
    return v22_frame(frame_id, b"\x00" + text.encode("latin-1"))


def v22_pic(image_format, picture_type, description, data):
    return v22_frame(b"PIC", b"\x00" + image_format + bytes([picture_type]) +
                     description.encode("latin-1") + b"\x00" + data)


def id3v22_tag(frames, padding=16):
    body = b"".join(frames) + bytes(padding)
    return b"ID3\x02\x00\x00" + synchsafe(len(body)) + body


def id3v1_tag(title, artist, album, year, genre):
    def field(text, size):
        return text.encode("latin-1")[:size].ljust(size, b"\x00")
    return (b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) +
            field("", 30) + bytes([genre]))


def main():
    here = pathlib.Path(__file__).resolve().parent
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else here.parent / "tests" / "data"
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as work_dir:
        work = pathlib.Path(work_dir)
        # sox -R: repeatable noise, so the files come out the same every time.
        tone_wav = work / "tone.wav"
        run("sox", "-R", "-n", "-r", "8000", "-c", "1", "-b", "16", str(tone_wav),
            "synth", "3", "sine", "440", "vol", "0.5")
        # Half a second of silence, then noise: a VBR encoder gives the first frames the lowest
        # bit rate, so a length guessed from the first frame comes out far too long.
        vbr_wav = work / "vbr.wav"
        run("sox", "-R", "-n", "-r", "8000", "-c", "1", "-b", "16", str(vbr_wav),
            "synth", "2.5", "whitenoise", "vol", "0.8", "pad", "0.5", "0")

        tone = out / "tone.mp3"
        encode(tone_wav, tone, "-b", "8")
        encode(vbr_wav, out / "vbr_xing.mp3", "-V", "6", "-B", "64")
        encode(vbr_wav, out / "vbr_noxing.mp3", "-V", "6", "-B", "64", "-t")
        audio = tone.read_bytes()

        (out / "v22.mp3").write_bytes(id3v22_tag([
            v22_text(b"TT2", "Two Two"),
            v22_text(b"TP1", "Ann/Bo"),
            v22_text(b"TAL", "Album 22"),
            v22_text(b"TRK", "4/9"),
            v22_text(b"TYE", "1987"),
            v22_text(b"TCO", "(abc)"),
            v22_text(b"TPA", "2/2"),
            v22_text(b"TLE", "214500"),
            v22_pic(b"JPG", 4, "back", JPEG),
            v22_pic(b"PNG", 3, "front", PNG),
        ]) + audio)

        v23 = out / "v23.mp3"
        v23.write_bytes(audio)
        tag = ID3()
        tag.add(TIT2(encoding=1, text="Caf\u00e9 Song"))
        tag.add(TPE1(encoding=0, text=["Ann", "Bo"]))
        tag.add(TALB(encoding=0, text="Greatest"))
        tag.add(TRCK(encoding=0, text="3/12"))
        tag.add(TPOS(encoding=0, text="2/3"))
        tag.add(TDRC(encoding=0, text="1999"))
        tag.add(TLEN(encoding=0, text="215500"))
        tag.add(APIC(encoding=0, mime="image/png", type=4, desc="back", data=PNG))
        tag.add(APIC(encoding=1, mime="image/jpeg", type=3, desc="front", data=JPEG))
        tag.update_to_v23()
        # Added after the conversion, which would turn "(17)" into "Rock".
        tag.add(TCON(encoding=0, text="(17)"))
        tag.save(v23, v2_version=3, v1=0, padding=lambda info: 32)
        # An ID3v1 tag that disagrees with the ID3v2 one, which wins.
        with open(v23, "ab") as f:
            f.write(id3v1_tag("V1 Title", "V1 Artist", "V1 Album", "1970", 17))

        v24 = out / "v24.mp3"
        v24.write_bytes(audio)
        tag = ID3()
        tag.add(TIT2(encoding=3, text="Four"))
        tag.add(TPE1(encoding=3, text=["Ann", "Bo"]))
        tag.add(TALB(encoding=3, text="Quatre"))
        tag.add(TRCK(encoding=3, text="07"))
        tag.add(TDRC(encoding=3, text="2004-05-06"))
        tag.add(TCON(encoding=3, text="(200)"))
        tag.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="front", data=JPEG))
        tag.save(v24, v2_version=4, v1=0, padding=lambda info: 32)

        (out / "id3v1_only.mp3").write_bytes(
            audio + id3v1_tag("V1 Title", "V1 Artist", "V1 Album", "1999", 17))
    return 0


if __name__ == "__main__":
    sys.exit(main())
