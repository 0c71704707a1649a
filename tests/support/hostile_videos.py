#!/usr/bin/env python3
"""Writes small hostile videos at test time: files of a few kilobytes (or
sparse ones) that make a demuxer allocate gigabytes, spend minutes, or read
for ever. Each starts from a tiny real clip made with the ffmpeg command and
changes what the container claims.

    hostile_videos.py KIND PATH

KIND is one of the names in WRITERS below; the suffix of PATH is the
container's. Exits 0 once PATH is written."""

import os
import struct
import subprocess
import sys
import tempfile


def ffmpeg(*arguments):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *arguments], check=True)


def tiny_clip(folder, suffix, codec="mpeg4", seconds="0.2", size="64x36"):
    path = os.path.join(folder, "tiny" + suffix)
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={size}:rate=25:duration={seconds}", "-c:v", codec,
           "file:" + path)
    with open(path, "rb") as clip:
        return clip.read()


# --- AVI ---------------------------------------------------------------

def info_chunk_avi(path, folder):
    """An AVI whose INFO list claims a sub-chunk of about 1.9 GB, which a
    demuxer that believes it allocates (zeroed) before reading."""
    data = bytearray(tiny_clip(folder, ".avi"))
    at = data.find(b"LIST")
    while at >= 0 and data[at + 8:at + 12] != b"INFO":
        at = data.find(b"LIST", at + 4)
    if at < 0:
        raise SystemExit("hostile_videos: the clip has no INFO list")
    struct.pack_into("<I", data, at + 4, 0x72000000)  # the list
    struct.pack_into("<I", data, at + 16, 0x71000000)  # its first sub-chunk
    return bytes(data)


def sparse_hole_avi(path, folder):
    """An AVI's headers followed by a hole of 50 GB: sparse, so it costs no
    disk, but a reader that searches it for the next chunk reads it all."""
    data = tiny_clip(folder, ".avi")
    movi = data.find(b"movi")
    with open(path, "wb") as out:
        out.write(data[:movi + 4])
        out.truncate(50 * 1024 ** 3)
    return None


# --- MP4 ---------------------------------------------------------------

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"edts", b"dinf"}


def boxes(data):
    """The boxes of data as [type, payload or children] lists."""
    out, at = [], 0
    while at + 8 <= len(data):
        size, kind = struct.unpack_from(">I4s", data, at)
        if size < 8 or at + size > len(data):
            raise SystemExit("hostile_videos: a box this writer does not read")
        payload = data[at + 8:at + size]
        out.append([kind, boxes(payload) if kind in CONTAINERS else payload])
        at += size
    return out


def serialised(tree):
    out = b""
    for kind, content in tree:
        body = serialised(content) if isinstance(content, list) else content
        out += struct.pack(">I4s", 8 + len(body), kind) + body
    return out


def find(tree, kind):
    for box in tree:
        if box[0] == kind:
            return box
    raise SystemExit(f"hostile_videos: no {kind!r} box")


def sample_tables_mp4(path, folder, samples=85_000_000):
    """An MP4 whose sample tables claim tens of millions of samples in a
    few bytes (one run of equal durations, one size for all, one chunk), so
    a demuxer that indexes every sample allocates gigabytes."""
    tree = boxes(tiny_clip(folder, ".mp4", codec="libx264"))
    moov = find(tree, b"moov")
    stbl = find(find(find(find(moov[1], b"trak")[1], b"mdia")[1], b"minf")[1], b"stbl")
    mdat_offset = 0
    for kind, content in tree:
        if kind == b"mdat":
            break
        mdat_offset += 8 + len(serialised(content) if isinstance(content, list) else content)
    claims = {
        b"stts": struct.pack(">IIII", 0, 1, samples, 512),
        b"stsc": struct.pack(">IIIII", 0, 1, 1, samples, 1),
        b"stsz": struct.pack(">III", 0, 1, samples),
        b"stco": struct.pack(">III", 0, 1, mdat_offset + 8),
    }
    stbl[1] = [[kind, claims.get(kind, content)] for kind, content in stbl[1]
               if kind not in (b"stss", b"ctts", b"sdtp", b"sgpd", b"sbgp")]
    return serialised(tree)


def many_tracks(path, folder, tracks=999):
    """One tiny stream mapped tracks times into the container of path."""
    source = os.path.join(folder, "one.mkv")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=64x36:rate=25:duration=0.2", "-c:v", "mpeg4", "file:" + source)
    maps = []
    for _ in range(tracks):
        maps += ["-map", "0:v"]
    ffmpeg("-i", "file:" + source, *maps, "-c", "copy", "file:" + path)
    return None


# --- Matroska ----------------------------------------------------------

def vint(value, length=None):
    """An EBML size: the shortest that holds value, or length bytes."""
    if length is None:
        length = 1
        while value >= (1 << (7 * length)) - 1:
            length += 1
    return ((1 << (7 * length)) | value).to_bytes(length, "big")


def element(ident, body):
    return ident + vint(len(body)) + body


def uint(ident, value):
    return element(ident, value.to_bytes(max(1, (value.bit_length() + 7) // 8), "big"))


def read_id(data, at):
    first = data[at]
    length = 1
    while not first & (0x80 >> (length - 1)):
        length += 1
    return data[at:at + length], at + length


def read_size(data, at):
    first = data[at]
    length = 1
    while not first & (0x80 >> (length - 1)):
        length += 1
    value = first & ((0x80 >> (length - 1)) - 1)
    for byte in data[at + 1:at + length]:
        value = (value << 8) | byte
    unknown = value == (1 << (7 * length)) - 1
    return (None if unknown else value), at + length


SEGMENT = b"\x18\x53\x80\x67"
SEEK_HEAD = b"\x11\x4d\x9b\x74"
INFO = b"\x15\x49\xa9\x66"
TRACKS = b"\x16\x54\xae\x6b"
CLUSTER = b"\x1f\x43\xb6\x75"
CUES = b"\x1c\x53\xbb\x6b"


def descending_cues_mkv(path, folder, cues=600_000):
    """A Matroska file whose Cues hold cues points in descending time
    order: a demuxer that keeps its index sorted by inserting each at its
    place moves the whole index for every one."""
    data = tiny_clip(folder, ".mkv")
    ident, at = read_id(data, 0)
    size, at = read_size(data, at)
    header = data[:at + size]  # the EBML header
    ident, at = read_id(data, len(header))
    if ident != SEGMENT:
        raise SystemExit("hostile_videos: no Segment after the EBML header")
    size, at = read_size(data, at)
    end = len(data) if size is None else at + size
    kept = {}
    clusters = b""
    while at < end:
        ident, body_at = read_id(data, at)
        size, body_at = read_size(data, body_at)
        whole = data[at:body_at + size]
        if ident in (INFO, TRACKS):
            kept[ident] = whole
        elif ident == CLUSTER:
            clusters += whole
        at = body_at + size
    def cue_list(cluster_position):
        # Fixed widths, so the list's length does not depend on where it points.
        positions = element(b"\xb7", uint(b"\xf7", 1) + element(b"\xf1", cluster_position.to_bytes(4, "big")))
        return element(CUES, b"".join(element(b"\xbb", element(b"\xb3", time.to_bytes(4, "big")) + positions)
                                      for time in range(cues, 0, -1)))

    # The seek head names where the Cues start, counted from the segment's data.
    def seek_head(position):
        seek = element(b"\x4d\xbb", element(b"\x53\xab", CUES) + element(b"\x53\xac", position.to_bytes(8, "big")))
        return element(SEEK_HEAD, seek)

    before_cues = len(seek_head(0)) + len(kept[INFO]) + len(kept[TRACKS])
    # Every cue points at the first cluster, just after the Cues.
    first_cluster = before_cues + len(cue_list(0))
    body = seek_head(before_cues) + kept[INFO] + kept[TRACKS] + cue_list(first_cluster) + clusters
    return header + SEGMENT + vint(len(body), 8) + body


WRITERS = {
    "info-avi": info_chunk_avi,
    "sparse-avi": sparse_hole_avi,
    "sample-tables-mp4": sample_tables_mp4,
    "many-tracks": many_tracks,
    "descending-cues-mkv": descending_cues_mkv,
}


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in WRITERS:
        print(__doc__.strip(), file=sys.stderr)
        print("kinds: " + ", ".join(WRITERS), file=sys.stderr)
        return 2
    kind, path = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        data = WRITERS[kind](path, folder)
    if data is not None:
        with open(path, "wb") as out:
            out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
