#!/usr/bin/env python3
"""The floor's plan for one board: what a real run did to its files, with the record writes
that the dry run's list of changed records names.

    plan.py BOARD TRACE LIST PLAN

BOARD is the board's directory (its config.dat names the user files), TRACE what
bench/io_trace.so noted of one real run on a copy of it, LIST what `usermaint --dry-run
--list` printed on another copy. PLAN receives the plan that bench/floor.cc carries out;
a summary of the run's file operations goes to standard output as JSON.

The plan keeps every operation of the run on the files that are not user files (the log,
the undo journal, "config.dat") and every open, close, flush and reservation of a user
file, in the run's order. Of the run's reads of a user file it keeps only the size of its
largest read, the floor's block (the floor reads each user file once, block by block): a
read of a user file that lies within what was read of it since it was opened, and found
bytes, is a record read again, not a block. Of its writes it keeps the record writes (a whole number of
records, written where records begin, one or many in one write) that the list names, each
record as its number, so that the floor writes exactly the records the run must write; a
record the run wrote that the list does not name is left out and counted, and a listed
change that the run did not write is made at the end and counted.
"""

import array
import hashlib
import json
import os
import re
import struct
import sys

RECORD = 128
MAGIC = b"usermaint bench plan 1\n"
OPS = {"open": 1, "close": 2, "read": 3, "pread": 4, "write": 5, "pwrite": 6, "record": 7,
       "fsync": 8, "fdatasync": 9, "sync_file_range": 10, "fallocate": 11, "ftruncate": 12,
       "setfl": 13}
FLUSHES = ("fsync", "fdatasync", "sync_file_range")
EVENT = struct.Struct("<iiqqq")
SPARE_FD = 4096  # above every descriptor the tracer notes
KEY_SHIFT = 40  # a listed change packed as path index << KEY_SHIFT | record number


def user_files(board):
    """The main user file and the conference user files, as config.dat names them."""
    with open(os.path.join(board, "config.dat"), "rb") as f:
        items = [line.rstrip(b"\r\n ").decode("latin-1") for line in f.read().split(b"\n")]
    count = int(items[0])
    return [items[7]] + items[8:8 + count]


def listed_changes(list_path, paths, index):
    """The changed records of the dry run's list, in its order, packed."""
    pattern = re.compile(r"^(%s) #(\d+) \"" % "|".join(re.escape(p) for p in paths))
    changes = array.array("q")
    with open(list_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = pattern.match(line)
            if m:
                changes.append(index[m.group(1)] << KEY_SHIFT | int(m.group(2)))
    return changes


class PlanWriter:
    def __init__(self):
        self.paths = []
        self.index = {}
        self.events = bytearray()
        self.count = 0

    def path_index(self, path):
        if path not in self.index:
            self.index[path] = len(self.paths)
            self.paths.append(path)
        return self.index[path]

    def add(self, op, fd, a=0, b=0, c=0):
        self.events += EVENT.pack(OPS[op], fd, a, b, c)
        self.count += 1

    def save(self, out, block, users):
        with open(out, "wb") as f:
            f.write(MAGIC)
            f.write(b"block %d\n" % block)
            for i, path in enumerate(self.paths):
                f.write(b"path %d %s\n" % (i, path.encode("latin-1")))
            for path in users:
                f.write(b"user %d\n" % self.index[path])
            f.write(b"events %d\n" % self.count)
            f.write(self.events)


def trace_events(trace):
    """The operations a trace notes: (word, fd, path, numbers); "end" as (word, None, None,
    [])."""
    open_path = {}
    with open(trace) as f:
        for line in f:
            word, _, rest = line.rstrip("\n").partition(" ")
            if word == "end":
                yield word, None, None, []
                continue
            if word == "open":
                fd, flags, path = rest.split(" ", 2)
                open_path[int(fd)] = path
                yield word, int(fd), path, [int(flags)]
                continue
            args = [int(x) for x in rest.split()]
            path = open_path.get(args[0])
            if path is None:
                raise SystemExit(f"plan.py: {trace}: descriptor {args[0]} used before its open")
            if word == "close":
                del open_path[args[0]]
            yield word, args[0], path, args[1:]


def is_record_write(word, args):
    return word == "pwrite" and args[0] > 0 and args[0] % RECORD == 0 and args[1] % RECORD == 0


def written_records(args):
    """The numbers of the records a record write wrote."""
    first = args[1] // RECORD + 1
    return range(first, first + args[0] // RECORD)


class Tally:
    """What a traced program did to the board's files, to hold the run and its floor side
    by side: the records written (counted, and their order as a digest) and the writes that
    wrote them, the records read again and the reads that read them, the block reads of the
    user files, the other writes and every flush in order."""

    def __init__(self, users):
        self.users = set(users)
        self.record_writes = 0
        self.record_write_calls = 0
        self.order = hashlib.sha256()
        self.record_rereads = 0
        self.reread_calls = 0
        self.read_to = {}  # by descriptor: how far a user file was read in blocks
        self.block_reads = 0
        self.block = 0
        self.other_writes = 0
        self.other_write_bytes = 0
        self.flushes = []  # (path, operation), in order
        self.ended = False

    def add(self, word, path, args, fd=None):
        if word == "end":
            self.ended = True
        elif word == "open":
            self.read_to[fd] = 0
        elif path in self.users and word in ("read", "pread"):
            read_to = self.read_to.get(fd, 0)
            if word == "pread" and args[0] > 0 and args[1] + args[0] <= read_to:
                self.record_rereads += -(-args[0] // RECORD)
                self.reread_calls += 1
            else:
                self.block_reads += 1
                self.block = max(self.block, args[0])
                if word == "pread":
                    self.read_to[fd] = max(read_to, args[1] + args[0])
        elif path in self.users and is_record_write(word, args):
            self.record_write_calls += 1
            for number in written_records(args):
                self.record_writes += 1
                self.order.update(b"%s #%d\n" % (path.encode("latin-1"), number))
        elif word in ("write", "pwrite"):
            self.other_writes += 1
            self.other_write_bytes += args[0]
        elif word in FLUSHES:
            self.flushes.append((path, word))

    def facts(self):
        per_file = {}
        for path, op in self.flushes:
            ops = per_file.setdefault(path, {})
            ops[op] = ops.get(op, 0) + 1
        return {"record_writes": self.record_writes, "order": self.order.hexdigest(),
                "record_write_calls": self.record_write_calls,
                "record_rereads": self.record_rereads, "reread_calls": self.reread_calls,
                "block_reads": self.block_reads,
                "block": self.block, "other_writes": self.other_writes,
                "other_write_bytes": self.other_write_bytes, "flushes": per_file,
                "flush_order": self.flushes, "ended": self.ended}


def tally(trace, users):
    t = Tally(users)
    for word, fd, path, args in trace_events(trace):
        t.add(word, path, args, fd)
    return t.facts()


def build(board, trace, list_path, out):
    users = user_files(board)
    plan = PlanWriter()
    for path in users:
        plan.path_index(path)
    user_set = set(users)
    listed = listed_changes(list_path, users, plan.index)
    run = Tally(users)
    planned = Tally(users)  # the record writes the plan makes, in its order
    s = {"listed_changes": len(listed), "run_writes_not_listed": 0, "listed_not_written": 0,
         "same_order": True}
    next_listed = 0
    remaining = None  # the listed changes left, counted, once the run left the list's order

    for word, fd, path, args in trace_events(trace):
        run.add(word, path, args, fd)
        if word == "end":
            continue
        if word == "open":
            plan.add("open", fd, plan.path_index(path), args[0])
        elif path in user_set and word in ("read", "pread"):
            pass  # the floor reads each user file once, in blocks of the run's largest read
        elif path in user_set and is_record_write(word, args):
            for number in written_records(args):
                key = plan.index[path] << KEY_SHIFT | number
                if (remaining is None and next_listed < len(listed)
                        and listed[next_listed] == key):
                    next_listed += 1
                    ok = True
                else:
                    if remaining is None:
                        s["same_order"] = False
                        remaining = {}
                        for k in listed[next_listed:]:
                            remaining[k] = remaining.get(k, 0) + 1
                    ok = remaining.get(key, 0) > 0
                    if ok:
                        remaining[key] -= 1
                if ok:
                    plan.add("record", fd, number)
                    planned.add(word, path, [RECORD, (number - 1) * RECORD])
                else:
                    s["run_writes_not_listed"] += 1
        else:
            plan.add(word, fd, *args)

    # Listed changes that the run did not write: made at the end, each file opened again.
    left = (list(listed[next_listed:]) if remaining is None
            else [k for k, n in remaining.items() for _ in range(n)])
    for key in left:
        path_index, number = key >> KEY_SHIFT, key & ((1 << KEY_SHIFT) - 1)
        plan.add("open", SPARE_FD, path_index, os.O_RDWR)
        plan.add("record", SPARE_FD, number)
        plan.add("close", SPARE_FD)
        planned.add("pwrite", plan.paths[path_index], [RECORD, (number - 1) * RECORD])
    s["listed_not_written"] = len(left)
    s["run"] = run.facts()
    s["planned_order"] = planned.facts()["order"]
    s["block"] = s["run"]["block"] or 65536
    plan.save(out, s["block"], users)
    return s


def differences(run, floor, planned_order):
    """How the floor's tally departs from the run's where the two must agree: the same
    record writes in the same order (those of the plan), the same other writes and bytes,
    the same flushes of the same files in the same order. Empty when they agree."""
    out = []
    if floor["order"] != planned_order:
        out.append(f"the floor wrote {floor['record_writes']:,} records, not the plan's")
    for what in ("other_writes", "other_write_bytes"):
        if floor[what] != run[what]:
            out.append(f"{what.replace('_', ' ')}: run {run[what]:,}, floor {floor[what]:,}")
    if floor["flush_order"] != run["flush_order"]:
        out.append(f"flushes: run {run['flushes']}, floor {floor['flushes']}")
    return out


def main():
    if len(sys.argv) != 5:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    json.dump(build(*sys.argv[1:]), sys.stdout, indent=1)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
