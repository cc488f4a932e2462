#!/usr/bin/env python3
"""Makes the small ZIP archives that the ZIP reader's tests read, into src/zip/testdata.

Re-runnable. Needs Info-ZIP zip, 7-Zip (7z), bsdtar (libarchive-tools) and Python's zipfile; the tests need none of
them, only the committed archives. The archives differ from one run to the next only in time stamps.

Real archivers make the archives that the tests compare with libzip; the fault archives are Python zipfile archives
whose bytes are then changed on purpose, each fault described where it is made.
"""

import os
import pathlib
import shutil
import struct
import subprocess
import tempfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "src" / "zip" / "testdata"
FIXED_TIME = 1_700_000_000  # every input file gets this time stamp

HELLO = b"Hello from the mod pack.\n"
# More than one 8 KiB copy buffer, compressible, and the same on every run.
LOREM = b"".join(b"line %05d: BepInEx plugin data for the test archive\n" % i for i in range(500))


def run(*args, cwd, stdin=None):
    return subprocess.run(args, cwd=cwd, check=True, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout


def make_inputs(folder):
    (folder / "data").mkdir()
    (folder / "hello.txt").write_bytes(HELLO)
    (folder / "data" / "lorem.txt").write_bytes(LOREM)
    os.symlink("hello.txt", folder / "link.txt")
    for path in (folder / "hello.txt", folder / "data" / "lorem.txt", folder / "data"):
        os.utime(path, (FIXED_TIME, FIXED_TIME))


def real_archives(src):
    def infozip(name, *options):
        run("zip", "-q", "-X", *options, str(OUT / name), "hello.txt", "data", "data/lorem.txt", cwd=src)

    infozip("infozip_stored.zip", "-0")
    infozip("infozip_deflated.zip", "-9")
    # Written to a pipe, zip cannot seek back to fill in sizes: every entry gets a data descriptor.
    (OUT / "infozip_streamed.zip").write_bytes(run("zip", "-q", "-X", "-", "hello.txt", "data/lorem.txt", cwd=src))
    # Read from a pipe too: one entry named "-", streamed.
    (OUT / "infozip_stdin.zip").write_bytes(run("zip", "-q", "-X", "-", "-", cwd=src, stdin=LOREM))
    # Symbolic links stored as links (-y): the entry's content is the link's target text.
    run("zip", "-q", "-X", "-y", str(OUT / "infozip_symlink.zip"), "link.txt", "hello.txt", cwd=src)

    run("7z", "a", "-tzip", "-mx=9", str(OUT / "sevenzip_deflate.zip"), "hello.txt", "data", cwd=src)
    run("bsdtar", "--format", "zip", "--options", "zip:compression=deflate", "-cf", str(OUT / "bsdtar.zip"),
        "hello.txt", "data", cwd=src)

    # ZIP64 everywhere: with the limits at zero Python writes ZIP64 local and central extra fields for every entry
    # and the ZIP64 end of central directory record with its locator.
    limits = (zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT)
    zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = 0, 0
    try:
        with zipfile.ZipFile(OUT / "python_zip64.zip", "w") as archive:
            for name, data, method in (("hello.txt", HELLO, zipfile.ZIP_STORED),
                                       ("data/lorem.txt", LOREM, zipfile.ZIP_DEFLATED)):
                info = zipfile.ZipInfo(name, date_time=(2023, 11, 14, 22, 13, 20))
                info.compress_type = method
                with archive.open(info, "w", force_zip64=True) as entry:
                    entry.write(data)
    finally:
        zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = limits


def refused_archives(src):
    for name, options in (("sevenzip_deflate64.zip", ["-mm=Deflate64"]),
                          ("sevenzip_bzip2.zip", ["-mm=BZip2"]),
                          ("sevenzip_lzma.zip", ["-mm=LZMA"]),
                          ("sevenzip_zipcrypto.zip", ["-pSecret", "-mem=ZipCrypto"]),
                          ("sevenzip_aes.zip", ["-pSecret", "-mem=AES256"])):
        # The text compresses well, so 7-Zip keeps the method asked for instead of storing it.
        run("7z", "a", "-tzip", *options, str(OUT / name), "data/lorem.txt", cwd=src)


def python_archive(name, method, data=LOREM):
    path = OUT / name
    with zipfile.ZipFile(path, "w") as archive:
        info = zipfile.ZipInfo("file.txt", date_time=(2023, 11, 14, 22, 13, 20))
        info.compress_type = method
        archive.writestr(info, data)
    return bytearray(path.read_bytes())


def central_offset(data):
    end = data.rfind(b"PK\x05\x06")
    return end, struct.unpack_from("<I", data, end + 16)[0]


def set_sizes(data, size):
    """Writes `size` as the declared uncompressed size in the one entry's local and central headers."""
    struct.pack_into("<I", data, 22, size)
    _, central = central_offset(data)
    struct.pack_into("<I", data, central + 24, size)


def fault_archives():
    # One byte of stored content changed; sizes and CRC-32 left as they were.
    data = python_archive("fault_crc.zip", zipfile.ZIP_STORED)
    data[30 + len("file.txt") + 100] ^= 0x01
    (OUT / "fault_crc.zip").write_bytes(data)

    # A deflate stream that yields one byte more than the declared size (CRC-32 of the real content).
    data = python_archive("fault_longer.zip", zipfile.ZIP_DEFLATED)
    set_sizes(data, len(LOREM) - 1)
    (OUT / "fault_longer.zip").write_bytes(data)

    # A deflate stream that yields one byte less than the declared size.
    data = python_archive("fault_shorter.zip", zipfile.ZIP_DEFLATED)
    set_sizes(data, len(LOREM) + 1)
    (OUT / "fault_shorter.zip").write_bytes(data)

    # The local header's signature damaged.
    data = python_archive("fault_local_header.zip", zipfile.ZIP_DEFLATED)
    data[0:4] = b"PK\x03\x05"
    (OUT / "fault_local_header.zip").write_bytes(data)

    # The end record points the central directory past the end of the file.
    data = python_archive("fault_directory_outside.zip", zipfile.ZIP_DEFLATED)
    end, _ = central_offset(data)
    struct.pack_into("<I", data, end + 16, len(data) + 1000)
    (OUT / "fault_directory_outside.zip").write_bytes(data)

    # Names that lead out of the folder they are extracted to.
    with zipfile.ZipFile(OUT / "unsafe_names.zip", "w") as archive:
        for name in ("../evil.txt", "C:/evil.txt"):
            info = zipfile.ZipInfo(name, date_time=(2023, 11, 14, 22, 13, 20))
            archive.writestr(info, HELLO)

    # The archive cut in the middle: no end record.
    data = python_archive("fault_truncated.zip", zipfile.ZIP_DEFLATED)
    (OUT / "fault_truncated.zip").write_bytes(data[: len(data) // 2])


def main():
    if OUT.exists():
        for old in OUT.glob("*.zip"):
            old.unlink()
    OUT.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as temp:
        src = pathlib.Path(temp)
        make_inputs(src)
        real_archives(src)
        refused_archives(src)
    fault_archives()


if __name__ == "__main__":
    main()
