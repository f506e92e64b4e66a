#!/usr/bin/env python3
"""Writes the golden archives that tests/golden_archive_test.cpp holds.

    python3 tests/golden/make_golden.py OUTPUT_DIR [--any-version]

writes created_zlib.zra, created_lz4.zra and replaced.zra into OUTPUT_DIR.
Everything is laid out here from the archive layout, apart from the tool:
the zlib streams are zlib.compress(block, 9) (level 9, as create uses), the
LZ4 blocks are the one block inside the frame that `lz4 -12 --no-frame-crc`
writes (LZ4's highest level), and the digests are hashlib's MD5.

The compressed bytes depend on the codec releases: the test's bytes are
those of zlib 1.2.13 and lz4 1.9.4. With other releases the script stops
with exit status 3 and says which it found, unless --any-version is given.
The test GoldenArchiveGenerator runs this script and compares its output
with the bytes the test holds.
"""

import hashlib
import os
import struct
import subprocess
import sys
import zlib

ZLIB_VERSION = "1.2.13"
LZ4_VERSION = "1.9.4"

BLOCK = 65536
MAGIC = 0x4B595253  # "SRYK" in file order
NOT_PRESENT = 0xFFFFFFFFFFFFFFFF
TABLE_SIZE = 1572864


def lz4_cli_version():
    try:
        out = subprocess.run(["lz4", "--version"], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    for word in out.split():
        if word.startswith("v") and word[1:2].isdigit():
            return word[1:].rstrip(",")
    return None


def lz4_block(data):
    """The compressed block inside the frame of `lz4 -12 --no-frame-crc`, or
    None when the frame stores the block uncompressed (its compressed form
    would not be shorter)."""
    frame = subprocess.run(["lz4", "-12", "--no-frame-crc", "-c"], input=data, capture_output=True,
                           check=True).stdout
    if frame[:4] != b"\x04\x22\x4d\x18":
        raise SystemExit("make_golden: lz4 wrote no LZ4 frame")
    flags = frame[4]
    at = 4 + 2 + (8 if flags & 0x08 else 0) + (4 if flags & 0x01 else 0) + 1  # FLG, BD, sizes, HC
    (size,) = struct.unpack_from("<I", frame, at)
    if size & 0x80000000:
        return None
    return frame[at + 4:at + 4 + size]


def stored_blocks(content, codec):
    """The stored form of a file: each 64 KiB block compressed when that is
    strictly shorter, raw otherwise; a code per block (its stored length, 0
    for a raw full block)."""
    data, codes = b"", []
    for at in range(0, len(content), BLOCK):
        block = content[at:at + BLOCK]
        packed = zlib.compress(block, 9) if codec == "zlib" else lz4_block(block)
        if packed is not None and len(packed) < len(block):
            data += packed
            codes.append(len(packed))
        else:
            data += block
            codes.append(0 if len(block) == BLOCK else len(block))
    return data, codes


def archive(entries, data_area):
    """Header, directory (entries as (name, size, offset, codes)), the data
    area and the MD5 of the header region."""
    n = len(entries)
    names = b"".join(name.encode() + b"\0" for name, _, _, _ in entries)
    blocks = sum(len(codes) for _, _, _, codes in entries)
    header_size = 20 + 64 * n + len(names) + 2 * blocks
    digests = b"".join(hashlib.md5(name.encode()).digest() for name, _, _, _ in entries)
    records, first_block, name_offset = b"", 0, 0
    for name, size, offset, codes in entries:
        records += struct.pack("<IIQQQ", first_block, first_block, size, offset, name_offset)
        first_block += len(codes)
        name_offset += len(name.encode()) + 1
    code_bytes = b"".join(struct.pack("<H", code) for _, _, _, codes in entries for code in codes)
    region = (struct.pack("<IIQ", MAGIC, header_size, n) + digests + digests + records +
              struct.pack("<I", len(names) + 4) + names + code_bytes)
    assert len(region) == header_size
    return region + data_area + hashlib.md5(region).digest()


def created(codec):
    """What create writes for the test's tree: entries in the order of their
    names' bytes, payloads back to back behind the directory."""
    tree = {
        "a/big.txt": b"z" * 65600,  # blocks of 65536 and 64 bytes
        "b.txt": b"hello hello hello hello hello\n",
        "empty": b"",
        "raw.bin": b"xyz",  # does not shrink: stored raw
    }
    stored = {name: stored_blocks(content, codec) for name, content in tree.items()}
    names = sorted(tree, key=lambda name: name.encode())
    n = len(names)
    header_size = 20 + 64 * n + sum(len(name) + 1 for name in names) + 2 * sum(len(stored[x][1]) for x in names)
    entries, data, at = [], b"", header_size
    for name in names:
        payload, codes = stored[name]
        entries.append((name, len(tree[name]), at, codes))
        data += payload
        at += len(payload)
    return archive(entries, data)


def replaced():
    """An archive that replace has been through: a capacity table entry with
    24 raw full blocks, an entry that is not present, an empty entry sharing
    its offset with the next one, a two-block entry whose short last block
    is raw (its code 3 = 65539 & 0xffff)."""
    hello = b"hello hello hello hello hello\n"
    mixed = b"z" * 65536 + b"xyz"
    readme, readme_codes = stored_blocks(hello, "zlib")
    mixed_data, mixed_codes = stored_blocks(mixed, "zlib")
    names = ["docs/readme.txt", "gone.bin", "empty.txt", "mixed.bin", "zra_extra.bin"]
    header_size = 20 + 64 * len(names) + sum(len(name) + 1 for name in names) + 2 * (1 + 2 + 0 + 2 + 24)
    readme_at = header_size
    mixed_at = readme_at + len(readme)
    table_at = mixed_at + len(mixed_data)
    # The table: magic, version 1, two pairs, data_start (the first payload),
    # reserved, then the pairs (offset, capacity) of readme and mixed.
    table = struct.pack("<4sIQQQ", b"ZRAE", 1, 2, readme_at, 0)
    table += struct.pack("<QQ", readme_at, len(readme)) + struct.pack("<QQ", mixed_at, len(mixed_data))
    table += b"\0" * (TABLE_SIZE - len(table))
    entries = [
        ("docs/readme.txt", len(hello), readme_at, readme_codes),
        ("gone.bin", 70000, NOT_PRESENT, [0, 0]),
        ("empty.txt", 0, mixed_at, []),
        ("mixed.bin", len(mixed), mixed_at, mixed_codes),
        ("zra_extra.bin", TABLE_SIZE, table_at, [0] * (TABLE_SIZE // BLOCK)),
    ]
    return archive(entries, readme + mixed_data + table)


def main():
    args = [a for a in sys.argv[1:] if a != "--any-version"]
    if len(args) != 1:
        raise SystemExit(__doc__)
    out_dir = args[0]
    found_lz4 = lz4_cli_version()
    if found_lz4 is None:
        print("make_golden: the lz4 command is needed (Debian package lz4)", file=sys.stderr)
        sys.exit(3)
    if "--any-version" not in sys.argv and (zlib.ZLIB_RUNTIME_VERSION != ZLIB_VERSION or found_lz4 != LZ4_VERSION):
        print(f"make_golden: the golden bytes are those of zlib {ZLIB_VERSION} and lz4 {LZ4_VERSION}; "
              f"found zlib {zlib.ZLIB_RUNTIME_VERSION} and lz4 {found_lz4}", file=sys.stderr)
        sys.exit(3)
    os.makedirs(out_dir, exist_ok=True)
    for name, data in (("created_zlib.zra", created("zlib")), ("created_lz4.zra", created("lz4")),
                       ("replaced.zra", replaced())):
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes, MD5 {hashlib.md5(data).hexdigest()}")


if __name__ == "__main__":
    main()
