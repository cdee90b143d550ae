"""Boards used by more than one end-to-end test, with the results they must give.

Each board function returns (files, moment, expected) where files maps names to
contents (None for a directory), moment is the frozen clock of the run and
expected holds what the run must leave, worked out by hand.
"""

from e2e_support import (BLANK_RECORD, FAREWELL, TITLE, VERSION, at, config, entry, glyphs,
                         log_header, record)

MARCH_1991 = "1991-03-14 23:05:10"


def conference_board():
    """A purge and three conference files: matches, a duplicate main name, orphans,
    skipped slots, a blanked-name match, a partial last record and a missing file."""
    m1 = record(name="ALICE", field02="A-F02", sec_level=20,
                field04=b"ABCDEFGHIJ\x16\x6fKL", field05="ALICE-FIVE",
                field06="m06", last_on="03-10-91 12:00")
    m2 = record(name="NEWUSER-7", field02="N-F02", sec_level=0, last_on="03-13-91 22:10")
    m3 = record(name="BOB", field02="B-F02", sec_level=30,
                field04=b"bbbbbbbbbb\x17\x94bb", field05="BOB-FIVE",
                last_on="03-01-91 09:00")
    m4 = record(name="ALICE", field02="A2-F02", sec_level=99,
                field04=b"QQQQQQQQQQ\x14\xc1QQ", field05="ALICE2-FIVE",
                last_on="03-12-91 18:00")

    # CONF2.DAT: one whole record and a partial one of 100 bytes, both BOB.
    c2_1 = record(name="BOB", field02="c2-f02", sec_level=1, field04=b"cccccccccczzcc",
                  field05="c2-five", field06="x06", field07="x07", field08="x08", field09="x09", field10="x10",
                  last_on="01-01-90 00:00", field12="x12", field13="13", field14="14", field15="15")
    c2_2 = record(name="BOB", field02="p-f02", sec_level=2,
                  field04=b"pppppppppp\x01\x02pp", field05="p-five",
                  field06="p06", field07="p07", field08="p08", field09="p09", field10="p10", last_on="02-02-90 10:00")[:100]
    c2_1_after = record(name="BOB", field02="B-F02", sec_level=30,
                        field04=b"cccccccccc\x17\x94cc", field05="BOB-FIVE",
                        field06="x06", field07="x07", field08="x08", field09="x09", field10="x10", last_on="01-01-90 00:00",
                        field12="x12", field13="13", field14="14", field15="15")
    c2_2_after = record(name="BOB", field02="B-F02", sec_level=30,
                        field04=b"pppppppppp\x17\x94pp", field05="BOB-FIVE",
                        field06="p06", field07="p07", field08="p08", field09="p09", field10="p10",
                        last_on="02-02-90 10:00")[:100] + b"\x00" * 28

    k1 = record(name="BOB", field02="k1-f02", sec_level=1, field04=b"1111111111zz11",
                field05="k1-five", field06="y06",
                last_on="02-02-90 10:00")
    k1_after = record(name="BOB", field02="B-F02", sec_level=30,
                      field04=b"1111111111\x17\x9411", field05="BOB-FIVE",
                      field06="y06", last_on="02-02-90 10:00")
    k2 = record(field02="empty-slot", sec_level=5,
                last_on="01-01-85 00:00")  # 31 blanks: skipped
    # The name of a blanked record: it is searched and matches the purged main record 2.
    k3 = record(name=b"\x00", field02="junk-f02", sec_level=77,
                field04=b"jjjjjjjjjj\x05\x06jj", field05="junk-five",
                field06="j06", last_on="05-05-89 05:05")
    k3_after = record(name=b"\x00", field02="", sec_level=-32000,
                      field04=b"jjjjjjjjjj  jj", field05="",
                      field06="j06", last_on="05-05-89 05:05")
    k4 = record(name=" deleted user", field02="del-f02", sec_level=3,
                last_on="04-04-88 04:04")  # skipped
    k5 = record(name="alice", field02="k5", sec_level=6)  # letter case differs: orphan
    k6 = record(name="ALICE", field02="k6-f02", sec_level=4, field04=b"66666666669966",
                field05="k6-five", field07="k607",
                last_on="03-03-91 03:03")
    k6_after = record(name="ALICE", field02="A-F02", sec_level=20,
                      field04=b"6666666666\x16\x6f66", field05="ALICE-FIVE",
                      field07="k607", last_on="03-03-91 03:03")
    k7 = record(name="NEWUSER-7", field02="k7",
                sec_level=0)  # its main record was purged: orphan
    k8 = record(name=b"ALICE" + b" " * 25 + b"!", sec_level=8)  # differs in the last byte: orphan
    k9 = record(name="CAROL", field02="k9", sec_level=9,
                last_on="03-13-91 10:00")  # orphan

    files = {
        "config.dat": config(3, 30, 100, 5, "T", 30, 10, "USERS.DAT", "CONF2.DAT", "CONF.DAT",
                             "NEW.DAT"),
        "USERS.DAT": m1 + m2 + m3 + m4,
        "CONF2.DAT": c2_1 + c2_2,
        "CONF.DAT": k1 + k2 + k3 + k4 + k5 + k6 + k7 + k8 + k9,
    }
    expected = {
        "files": {
            "config.dat": files["config.dat"],
            "USERS.DAT": m1 + BLANK_RECORD + m3 + m4,
            "CONF2.DAT": c2_1_after + c2_2_after,
            "CONF.DAT": (k1_after + k2 + k3_after + k4 + BLANK_RECORD + k6_after
                         + BLANK_RECORD * 3),
            "NEW.DAT": b"",
        },  # and maint.log, checked line by line
        "log": log_header("23:05:10", "03-14-1991") + [
            entry(1, "NEWUSER-7", 0, "03-13-91 22:10"),
            " ",
            "End of maintainance run,    1: inactive users deleted",
            "",
        ],
        "screen": {
            1: TITLE,
            2: VERSION,
            10: at(10, "Processing record 9    of 9    in file CONF.DAT"),
            12: at(10, "Processing record 4    of 4    in file USERS.DAT"),
            14: at(10, "Searching for: CAROL"),
            16: at(10, "Last user updated: ALICE"),
            22: FAREWELL,
        },
        "status": 0,
        "cursor": (22, 0),
    }
    return files, MARCH_1991, expected


# Bytes 1-31 and 127 that the screen shows as glyphs, then a zero byte between letters.
LOW_GLYPH_NAME = bytes([1, 2, 3, 4, 5, 6, 8]) + bytes(range(14, 28)) + bytes([127]) + b"A\x00B"
# A name made of the control bytes that the screen carries out, between letters.
CONTROL_NAME = b"B\x07E\x09T\x1cR\x1dL\x1eU\x1fD\x0dC\x0aN"


def low_glyph_board():
    """Row 16 shows bytes 1-31/127 as glyphs; the last searched name moves the cursor
    about with the control bytes of the screen table."""
    files = {
        "config.dat": config(1, 30, 100, 5, "F", 30, 10, "MAIN.DAT", "CONF.DAT"),
        "MAIN.DAT": record(name=LOW_GLYPH_NAME, sec_level=20, last_on="03-10-91 12:00")
        + record(name="OTHER", sec_level=20, last_on="03-10-91 12:00"),
        "CONF.DAT": record(name=LOW_GLYPH_NAME, sec_level=1) + record(name=CONTROL_NAME,
                           sec_level=2),
    }
    low = glyphs(LOW_GLYPH_NAME)
    assert low == "☺☻♥♦♣♠◘♫☼►◄↕‼¶§▬↨↑↓→←⌂A B"
    expected = {
        "screen": {
            1: TITLE,
            2: VERSION,
            10: at(10, "Processing record 2    of 2    in file CONF.DAT"),
            12: at(10, "Processing record 2    of 2    in file MAIN.DAT"),
            # byte 30 moved the cursor up from column 36 of row 14
            13: at(36, "U"),
            # B, bell (nothing), E, tab to column 33, T, column 34 skipped by byte 28, R
            # overwritten after byte 29, column 36 skipped by the move up and down, D; the
            # rest of the row keeps the previous search's name
            14: at(10, "Searching for: BE      T" + low[9] + "L" + low[11] + "D" + low[13:]),
            15: "C",  # after byte 13
            # after byte 10: N and the name's 14 blanks over the start of the previous line
            16: "N" + " " * 14 + "ser updated: " + low,
            22: FAREWELL,
        },
        "status": 0,
        "cursor": (22, 0),
    }
    return files, MARCH_1991, expected


HIGH_CONFERENCE_PATH = bytes(range(128, 162))  # 34 bytes: the label moves to row 11
HIGH_USER_PATH = bytes(range(162, 194))        # 32 bytes: the label fills row 12 to column 80
HIGH_SEARCHED = bytes(range(194, 225))         # 31 bytes, no main record of this name
HIGH_MATCHED = bytes(range(225, 256))          # 31 bytes, ends with byte 255


def high_glyph_board():
    """Every byte 128-255 once on the final screen, in paths and names."""
    files = {
        "config.dat": config(1, 30, 100, 5, "F", 30, 10, HIGH_USER_PATH, HIGH_CONFERENCE_PATH),
        HIGH_USER_PATH: record(name=HIGH_MATCHED, sec_level=20, last_on="03-10-91 12:00"),
        HIGH_CONFERENCE_PATH: record(name=HIGH_MATCHED, sec_level=1) + record(name=HIGH_SEARCHED,
                                     sec_level=2),
    }
    expected = {
        "screen": {
            1: TITLE,
            2: VERSION,
            # the numbers stay on row 10 while their label went to row 11
            10: at(28, "2       2"),
            11: "Processing record      of      in file " + glyphs(HIGH_CONFERENCE_PATH),
            12: at(10, "Processing record 1    of 1    in file " + glyphs(HIGH_USER_PATH)),
            14: at(10, "Searching for: " + glyphs(HIGH_SEARCHED)),
            16: at(10, "Last user updated: " + glyphs(HIGH_MATCHED)),  # ends with U+00A0
            22: FAREWELL,
        },
        "status": 0,
        "cursor": (22, 0),
    }
    return files, MARCH_1991, expected


def scrolling_board():
    """A searched name of line ends scrolls the screen six rows up mid-pass."""
    name = b"S" + b"\x0a" * 15 + b"END"
    files = {
        "config.dat": config(1, 30, 100, 5, "F", 30, 10, "USERS.DAT", "CONF.DAT"),
        "USERS.DAT": record(name="MAIN", sec_level=20, last_on="03-10-91 12:00"),
        "CONF.DAT": record(name=name, sec_level=1),
    }
    expected = {
        "screen": {
            # from row 14, ten line ends reach row 24, five more and the one that ends the
            # line scroll six times: the banner is gone and rows 10 and 14 are now 4 and 8
            4: at(10, "Processing record 1    of 1    in file CONF.DAT"),
            8: at(10, "Searching for: S"),
            12: at(10, "Processing record 1    of 1    in file USERS.DAT"),
            22: FAREWELL,
            23: "END",
        },
        "status": 0,
        "cursor": (22, 0),
    }
    return files, MARCH_1991, expected


def label_scroll_board():
    """A main user file path of line ends (quoted in config.dat, so they stay): every
    progress label of a search scrolls the screen, so the final screen depends on each
    main record examined in every search."""
    path = b"U" + b"\x0a" * 12 + b"V"
    label = "Processing record      of      in file U"
    files = {
        "config.dat": config(1, 30, 100, 5, "F", 30, 10, b'"' + path + b'"', "C.DAT"),
        path: record(name="ANN", sec_level=20, last_on="03-10-91 12:00")
        + record(name="BEN", sec_level=20, last_on="03-10-91 12:00"),
        "C.DAT": record(name="BEN", sec_level=1) + record(name="ZED", sec_level=1),
    }
    expected = {
        # Four labels (BEN: main records 1 and 2; ZED: 1 and 2), each ending with the
        # line ends from row 12 to row 24, a V there and one scroll.
        "screen": {
            6: at(10, "Processing record 1    of 2    in file C.DAT"),
            8: at(10, "Processing record 2    of 2    in file C.DAT"),
            9: at(10, label),
            10: at(10, label),
            11: at(10, label),
            # the last search line, scrolled to row 12, then the numbers of main record 2
            12: at(10, "Searching for: ZE 2       2"),
            14: at(10, "Last user updated: BEN"),
            20: "V",
            21: "V",
            22: FAREWELL,  # over the V of the second label
            23: "V",
        },
        "status": 0,
        "cursor": (22, 0),
    }
    return files, MARCH_1991, expected


def hostile_board():
    """Names and paths full of terminal escape sequences (7-bit and 8-bit), which must
    reach a terminal only as glyphs."""
    user_path = b"U\x1b]0;path\x07\x9b?25l.DAT"
    conference_path = b"C\x1b[?1049h\x1bP1$r\x1b\\.DAT"
    title_and_modes = b"\x1b]0;pwned\x07\x1b[?25l\x1b[4h\x1b[?1000h"
    clear_and_keypad = b"\x1b[2J\x1b[H\x1b[?1h\x1b=\x1b[?2004h\x1bc"
    purged = b"NEWUSER\x1b]2;gone\x1b\\\x1b[?5h\x9d0;x\x9c"
    clear_and_home = b"\x0c\x0bHOME\x1b[31m\x1b[1;1H"
    high = bytes(range(128, 159))
    files = {
        "config.dat": config(1, 30, 100, 5, "T", 30, 10, user_path, conference_path),
        user_path: record(name=purged, sec_level=0, last_on="03-13-91 22:10")
        + record(name=title_and_modes, sec_level=20, last_on="03-10-91 12:00")
        + record(name=high, sec_level=20, last_on="03-10-91 12:00")
        + record(name="PLAIN", sec_level=20, last_on="03-10-91 12:00"),
        conference_path: record(name=high, sec_level=1) + record(name=clear_and_home, sec_level=1)
        + record(name=clear_and_keypad, sec_level=1) + record(name=title_and_modes, sec_level=1),
    }
    return files, MARCH_1991, {"cursor": (22, 0), "status": 0}
