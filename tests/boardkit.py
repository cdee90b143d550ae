"""The bytes of a board and the fixed clock, for every Python suite and generator.

Builds user records, the blank record, level dates, config.dat items and board
directories, and runs the program with its clock fixed by the faketime library. The
record offsets are written out here rather than taken from the program, so that a wrong
layout cannot hide itself. Only construction and plumbing live here: each suite keeps
its own reading of the rules.
"""

from __future__ import annotations

import glob
import os
import struct

RECORD = 128

# The fields of a user record, by the names the program gives them: (offset, width).
FIELDS = {
    "name": (0, 31),
    "field02": (31, 15),  # copied to conference records
    "sec_level": (46, 2),  # signed 16-bit, low byte first
    "field04": (48, 14),  # holds the level date; its other bytes are kept
    "field05": (62, 24),  # copied to conference records
    "field06": (86, 3),  # Field06 to Field10 and Field12 to Field15 are kept as they are
    "field07": (89, 4),
    "field08": (93, 4),
    "field09": (97, 4),
    "field10": (101, 4),
    "last_on": (105, 14),  # mm-dd-yy hh:mm
    "field12": (119, 3),
    "field13": (122, 2),
    "field14": (124, 2),
    "field15": (126, 2),
}
LEVEL_DATE = (58, 2)  # bytes 11-12 of field04

# The record written over a purged or orphaned user, spelled out byte by byte.
BLANK_RECORD = (b"\x00" + b" " * 30  # name: NUL then 30 blanks
                + b" " * 15  # field02
                + b"\x00\x83"  # sec_level -32000
                + b" " * 14  # field04
                + b" " * 24  # field05
                + b" " * 19  # field06 to field10
                + b"01-01-80 00:00"  # last_on
                + b" " * 9)  # field12 to field15
assert len(BLANK_RECORD) == RECORD

EMPTY_NAME = b" " * 31
DELETED_NAME = b" deleted user".ljust(31)


def as_bytes(value) -> bytes:
    """A text as its bytes: an int as its digits, a str byte for character (latin-1)."""
    if isinstance(value, int):
        return str(value).encode()
    return value.encode("latin-1") if isinstance(value, str) else bytes(value)


def level_date(year: int, month: int, day: int) -> bytes:
    """The packed date word (years from 1980, month, day), high byte first; the years are
    held to what the word can carry."""
    y = max(0, min(127, year - 1980))
    return bytes([(y << 1) | ((month >> 3) & 1), ((month & 7) << 5) | (day & 31)])


def record(name=b"", sec_level: int = 0, last_on=b"", level_date=None, *, fill=b" ",
           **fields) -> bytes:
    """A 128-byte user record: the name, the level, the last call, the level date and the
    other fields given, each text cut or filled out with blanks to its field; `fill` bytes
    elsewhere. The level date (two blanks unless given or inside a given `field04`) goes
    into Field04."""
    out = bytearray(fill * RECORD)

    def put(span, value):
        offset, width = span
        out[offset:offset + width] = as_bytes(value)[:width].ljust(width)

    for key, value in dict(fields, name=name, last_on=last_on).items():
        if key not in FIELDS or key == "sec_level":
            raise TypeError("no text field %r" % key)
        put(FIELDS[key], value)
    struct.pack_into("<h", out, FIELDS["sec_level"][0], sec_level)
    if level_date is not None or "field04" not in fields:
        put(LEVEL_DATE, b"  " if level_date is None else level_date)
    return bytes(out)


def with_level(rec: bytes, sec_level: int) -> bytes:
    offset = FIELDS["sec_level"][0]
    return rec[:offset] + struct.pack("<h", sec_level) + rec[offset + 2:]


def records(data):
    """The records of a user file, the last one perhaps partial."""
    data = data or b""
    return [data[i:i + RECORD] for i in range(0, len(data), RECORD)]


def config(*items, sep=b"\r\n", tail=b"\r\n") -> bytes:
    """config.dat: the items, each followed by CR LF."""
    return sep.join(as_bytes(item) for item in items) + tail


def log_lines(lines) -> bytes:
    """Log lines, each followed by CR LF."""
    return b"".join(as_bytes(line) + b"\r\n" for line in lines)


def write_files(directory, files, links=()) -> None:
    """Creates the files of a board from {name: bytes}; None makes a directory. Then each
    (link, target) becomes a symbolic link."""
    root = os.fsencode(directory)
    for name, data in files.items():
        path = os.path.join(root, as_bytes(name))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if data is None:
            os.makedirs(path, exist_ok=True)
        else:
            with open(path, "wb") as f:
                f.write(data)
    for link, target in links:
        os.symlink(as_bytes(target), os.path.join(root, as_bytes(link)))


class NoFakeClock(Exception):
    """The faketime library is not installed."""


def libfaketime() -> str:
    """The faketime library. Suites preload it directly: the faketime wrapper keeps a
    semaphore per process id in /dev/shm, and one left behind by a killed run makes a later
    run that happens to get the same id fail to start."""
    libs = sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1")
                  + glob.glob("/usr/lib/faketime/libfaketime.so.1"))
    if not libs:
        raise NoFakeClock("libfaketime is not installed (apt-get install faketime)")
    return libs[0]


def clock_vars(moment: str, **extra) -> dict:
    """The variables that set the program's clock to `moment`, as faketime reads it (a
    fixed time, or one that runs on from "@..."): the library to preload and the time."""
    return {"LD_PRELOAD": libfaketime(), "FAKETIME": moment, **extra}


def clock_env(moment: str, base=None, **extra) -> dict:
    """The environment `base` (the current one by default) with the clock set to `moment`."""
    env = dict(os.environ if base is None else base)
    env.update(clock_vars(moment, **extra))
    return env
