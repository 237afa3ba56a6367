"""A package member past 4 GiB as two kinds of zip reader see it: Python's zipfile, which reads
the central directory (the member's bytes unpacked in full, their CRC-32 checked), and a reader
that walks the local headers front to back as a streaming reader does (the zip64 field of the
member's local header, the deflate stream inflated to its end, then the data descriptor read with
the eight-byte sizes that the field announces, checked against what was inflated).

Usage: zip64_member_check.py PACKAGE MEMBER. Prints what it found; exits 1 on a mismatch.
"""
import struct
import sys
import zipfile
import zlib

CHUNK = 1 << 22


def central(path, member):
    with zipfile.ZipFile(path) as archive:
        info = archive.getinfo(member)
        total = 0
        with archive.open(member) as stream:  # zipfile checks the CRC-32 at the end
            while True:
                piece = stream.read(CHUNK)
                if not piece:
                    break
                total += len(piece)
        if total != info.file_size:
            raise SystemExit(f"zipfile: read {total} bytes, the directory says {info.file_size}")
        return info.file_size, info.compress_size, info.CRC


def streamed(path, member):
    with open(path, "rb") as f:
        while True:
            header = f.read(30)
            if header[:4] != b"PK\x03\x04":
                raise SystemExit(f"stream: no local header for {member}")
            (_, version, flags, method, _, _, crc, packed, unpacked, name_length, extra_length) = struct.unpack("<IHHHHHIIIHH", header)
            name = f.read(name_length).decode()
            extra = f.read(extra_length)
            zip64 = None
            at = 0
            while at + 4 <= len(extra):
                kind, size = struct.unpack_from("<HH", extra, at)
                if kind == 1:
                    zip64 = extra[at + 4:at + 4 + size]
                at += 4 + size
            if name != member:
                if flags & 8:
                    raise SystemExit(f"stream: {name} before {member} has a data descriptor")
                f.seek(packed, 1)
                continue
            if not flags & 8 or method != 8:
                raise SystemExit(f"stream: {member} is not a streamed deflate member")
            if zip64 is None or (packed, unpacked) != (0xFFFFFFFF, 0xFFFFFFFF) or version < 45:
                raise SystemExit(f"stream: {member}'s local header has no zip64 field (sizes {packed:#x}, {unpacked:#x}, version {version})")
            inflater = zlib.decompressobj(-15)
            crc_read = 0
            size_read = 0
            packed_read = 0
            while not inflater.eof:
                piece = f.read(CHUNK)
                if not piece:
                    raise SystemExit("stream: the deflate stream does not end")
                out = inflater.decompress(piece)
                crc_read = zlib.crc32(out, crc_read)
                size_read += len(out)
                packed_read += len(piece) - len(inflater.unused_data)
                if inflater.eof:
                    f.seek(-len(inflater.unused_data), 1)
            descriptor = f.read(24)
            signature, crc_d, packed_d, unpacked_d = struct.unpack("<IIQQ", descriptor)
            if signature != 0x08074B50 or (crc_d, packed_d, unpacked_d) != (crc_read, packed_read, size_read):
                raise SystemExit(f"stream: descriptor {descriptor.hex()} against crc {crc_read:#x}, packed {packed_read}, unpacked {size_read}")
            return size_read, packed_read, crc_read


def main():
    path, member = sys.argv[1], sys.argv[2]
    by_directory = central(path, member)
    by_stream = streamed(path, member)
    print(f"zipfile: unpacked {by_directory[0]}, packed {by_directory[1]}, crc {by_directory[2]:#010x}")
    print(f"local headers: unpacked {by_stream[0]}, packed {by_stream[1]}, crc {by_stream[2]:#010x}")
    if by_directory != by_stream:
        return 1
    if by_directory[0] <= 0xFFFFFFFF:
        print("the member is not past 4 GiB")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
