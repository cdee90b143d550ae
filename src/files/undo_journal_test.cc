/*
 * Checks the undo journal's byte format and its writer against an in-memory file system. Journals
 * are built from the Encode functions and then cut, damaged or rearranged, and ReadJournal must
 * tell a torn end, which it leaves out of the sound length, from damage, which it reports with the
 * byte where the item begins. WalkJournal and WalkItems are held to the same results as
 * ReadJournal on a journal of several megabytes. The last tests drive UndoJournal in the order a
 * run does, Open, BeginRun, the watcher calls, EndRun and Close, and read the resulting file back
 * with ReadJournal.
 */
#include "files/undo_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/run_error.h"
#include "testing/fake_env.h"

namespace usermaint {
namespace {

using testing::FakeFileSystem;
using testing::FakeOp;

// A change is given two different fill letters for its before and after bytes, so a reader or
// writer that swapped the two sides would fail the comparison.
UserRecord Filled(char c) {
  UserRecord record;
  record.bytes.fill(static_cast<unsigned char>(c));
  return record;
}

const ClockReading kNight{2026, 6, 1, 3, 0, 0, 0};
// The seconds and hundredths differ from each other and from zero, so a date read back with these
// fields swapped or dropped shows up.
const ClockReading kNextNight{2026, 6, 2, 3, 0, 5, 42};

// The three entries reach the edges of the fields: a device number with all 64 bits set, a path
// holding a zero byte and a line end, a partial last record, a record with nothing present before,
// and the flag for a change not applied. Their positions stay 0 here and are filled in by whoever
// encodes them.
std::vector<JournalEntry> SomeEntries() {
  UserRecord partial = Filled('p');
  // Only 100 bytes of this record were in the file, and the format wants zero bytes from there to
  // 128, so the fill is cleared past the present part.
  std::fill(partial.bytes.begin() + 100, partial.bytes.end(), 0);
  return {
      {.path = "USERS.DAT",
       .identity = {1, 2},
       .record = 1,
       .present = 128,
       .before = Filled('a'),
       .after = Filled('b')},
      {.path = std::string("dir/odd\0name\r\n", 14),
       .identity = {0xFFFFFFFFFFFFFFFF, 7},
       .record = 40000,
       .present = 100,
       .before = partial,
       .after = Filled('q')},
      {.path = "USERS.DAT",
       .identity = {1, 2},
       .record = 2,
       .present = 0,
       .before = Filled('\0'),
       .after = Filled('z'),
       .not_applied = true},
  };
}

// A journal of two runs: the first whole (its entries, a file it made, its closing mark) and
// given back by an undo, the second stopped after one entry. Each item's position is noted.
struct TwoRuns {
  // The member initializers below run before this body, so the entries and the made file are ready
  // to encode. Each position is taken from the length of the bytes just before the item is added.
  // The first run starts at 20 and takes 39 bytes for its header, so its entries begin at 59, 372
  // and 690, and the second run begins at 1062.
  TwoRuns() {
    bytes = JournalHeader();
    first = bytes.size();
    bytes += EncodeRunHeader(kNight, "1.1", "/srv/bbs");
    for (JournalEntry& entry : entries) {
      entry.position = bytes.size();
      bytes += EncodeEntry(entry);
    }
    made.position = bytes.size();
    bytes += EncodeCreated(made);
    bytes += EncodeClosing(entries.size());
    second = bytes.size();
    bytes += EncodeRunHeader(kNextNight, "1.1", "/srv/bbs");
    last_entry = entries[0];
    last_entry.position = bytes.size();
    bytes += EncodeEntry(last_entry);
    // An undo mark stands among the items of a later run and points back by position, here to byte
    // 20. It therefore sets undone on the first run and leaves the second, which holds it, as not
    // undone.
    bytes += EncodeUndoMark(first, kNextNight);
    // Steps from item to item by the length each one carries at its offset 4, low byte first. An
    // entry with a path of 9 bytes is 313 long, stored as 0x39 0x01, and 57 + 256 gives 313 again.
    // Three of the four length bytes are enough for items below 16 MiB. The last item begins at
    // 1414 and the journal ends at 1442.
    for (size_t at = JournalHeader().size(); at < bytes.size();) {
      starts.push_back(at);
      at += static_cast<size_t>(static_cast<unsigned char>(bytes[at + 4])) |
            static_cast<size_t>(static_cast<unsigned char>(bytes[at + 5])) << 8 |
            static_cast<size_t>(static_cast<unsigned char>(bytes[at + 6])) << 16;
    }
  }

  std::vector<JournalEntry> entries = SomeEntries();
  JournalCreated made{"NEW.DAT", {1, 9}, 0};
  JournalEntry last_entry;
  std::string bytes;
  uint64_t first = 0, second = 0;
  std::vector<size_t> starts;  // where each item begins
};

TEST(UndoJournalFormat, RunsReadBackAsWritten) {
  const TwoRuns journal;
  JournalReading reading = ReadJournal(journal.bytes);
  ASSERT_EQ(reading.problem, "");
  EXPECT_EQ(reading.sound_length, journal.bytes.size());
  ASSERT_EQ(reading.runs.size(), 2u);
  const JournalRun& first = reading.runs[0];
  EXPECT_EQ(first.position, journal.first);
  EXPECT_EQ(first.started.day, 1);
  EXPECT_EQ(first.started.hour, 3);
  EXPECT_EQ(first.version, "1.1");
  EXPECT_EQ(first.board, "/srv/bbs");
  // Equality of entries covers their position too, which is not among the encoded fields: the
  // reader has to work it out from where the item stands.
  EXPECT_EQ(first.entries, journal.entries);
  EXPECT_EQ(first.created, std::vector<JournalCreated>{journal.made});
  EXPECT_TRUE(first.closed);
  EXPECT_TRUE(first.undone);
  const JournalRun& second = reading.runs[1];
  EXPECT_EQ(second.position, journal.second);
  EXPECT_EQ(second.started.second, 5);
  EXPECT_EQ(second.started.hundredths, 42);
  EXPECT_EQ(second.entries, std::vector<JournalEntry>{journal.last_entry});
  EXPECT_FALSE(second.closed);
  EXPECT_FALSE(second.undone);
  // The explicit length of 20 keeps the zero bytes of the format number, at which a plain C string
  // would end.
  EXPECT_EQ(journal.bytes.substr(0, 20), std::string("USERMAINT UNDO\r\n\x02\0\0\0", 20));
  // The fixed part of each size is the sum of its fields. For an entry that is 16 bytes up to the
  // path, 28 for identity, record number and present count, 256 for the two records and 4 for the
  // checksum, so 304 plus the 9 bytes of the path.
  EXPECT_EQ(EncodeEntry(journal.entries[0]).size(), 304u + 9);
  EXPECT_EQ(EncodeRunHeader(kNight, "1.1", "/srv/bbs").size(), 28u + 3 + 8);
  EXPECT_EQ(EncodeCreated(journal.made).size(), 32u + 7);
  EXPECT_EQ(EncodeClosing(3).size(), 20u);
  EXPECT_EQ(EncodeUndoMark(20, kNight).size(), 28u);
}

// Nights of many entries, one of them with a path of 1 MiB, the longest a run can open: more
// bytes than the reader's block holds, so that items lie across its ends.
struct ManyNights {
  // One night takes 2,919,517 bytes, of which 1,048,576 are the single long path, and the whole
  // journal 8,758,571. The inode number and the after bytes change with the night, so entries of
  // different runs differ in more than their position.
  ManyNights() {
    bytes = JournalHeader();
    for (int night = 0; night < 3; ++night) {
      runs.push_back(bytes.size());
      bytes += EncodeRunHeader(kNight, "1.1", "/srv/bbs");
      for (int k = 0; k < 6000; ++k) {
        JournalEntry entry{
            .path = k == 4000 ? std::string(1 << 20, 'p') : "CONF" + std::to_string(k),
            .identity = {1, static_cast<uint64_t>(night)},
            .record = k + 1,
            .present = 128,
            .before = Filled('a'),
            .after = Filled(static_cast<char>('b' + night))};
        entry.position = bytes.size();
        bytes += EncodeEntry(entry);
        entries.push_back(entry);
      }
      bytes += EncodeClosing(6000);
    }
  }
  std::string bytes;
  std::vector<uint64_t> runs;
  std::vector<JournalEntry> entries;
};

// Keeps a copy of each entry in the order it is told, so that a walk, whose runs come back without
// entries, can be compared with the entries ReadJournal returns.
struct Entries : JournalVisitor {
  void Entry(const JournalEntry& entry) override { seen.push_back(entry); }
  void Created(const JournalCreated&) override {}
  std::vector<JournalEntry> seen;
};

// The journal read from a file a block at a time: the same as read whole, for the whole, a
// torn end and a damaged byte late in it.
TEST(UndoJournalStream, AFileReadABlockAtATimeReadsAsTheWholeBytes) {
  const ManyNights nights;
  // 8,758,571 bytes stand against a bound of 8,388,608. Fewer entries per night or a shorter long
  // path would soon fall below it and stop the test here.
  ASSERT_GT(nights.bytes.size(), size_t{2} * (4 << 20));
  std::string damaged = nights.bytes;
  // The third entry from the end has a path of 8 bytes, so its after bytes lie at offsets 180 to
  // 307 and offset 200 falls among them. No length or mark changes, and the checksum alone can
  // tell the damage.
  const uint64_t late = nights.entries[nights.entries.size() - 3].position;
  damaged[late + 200] ^= 0x10;
  // Taking 7 bytes leaves 13 of the 20 bytes of the last closing mark, so the sound length ends
  // where that mark begins and the third run does not count as closed.
  const std::string torn = nights.bytes.substr(0, nights.bytes.size() - 7);
  for (const std::string* bytes : std::vector<const std::string*>{&nights.bytes, &damaged, &torn}) {
    FakeFileSystem fs;
    fs.Put("j", *bytes);
    Entries visitor;
    JournalReading walked = WalkJournal(*fs.Open("j", OpenMode::kReadOnly), &visitor);
    JournalReading whole = ReadJournal(*bytes);
    EXPECT_EQ(walked.problem, whole.problem);
    EXPECT_EQ(walked.sound_length, whole.sound_length);
    ASSERT_EQ(walked.runs.size(), whole.runs.size());
    std::vector<JournalEntry> all;
    for (size_t r = 0; r < whole.runs.size(); ++r) {
      EXPECT_EQ(walked.runs[r].position, nights.runs[r]);
      EXPECT_EQ(walked.runs[r].end, whole.runs[r].end);
      EXPECT_EQ(walked.runs[r].entry_count, whole.runs[r].entries.size());
      EXPECT_TRUE(walked.runs[r].entries.empty()) << "a walk keeps no entries";
      // For the damaged journal too, the visitor must have been told of exactly the entries that
      // ReadJournal kept before it met the damage.
      all.insert(all.end(), whole.runs[r].entries.begin(), whole.runs[r].entries.end());
    }
    EXPECT_TRUE(visitor.seen == all);
  }
  EXPECT_EQ(ReadJournal(damaged).problem,
            "damaged entry at byte " + std::to_string(late) + " of the undo journal");

  // One run's items alone, from its header to its end.
  FakeFileSystem fs;
  fs.Put("j", nights.bytes);
  auto file = fs.Open("j", OpenMode::kReadOnly);
  Entries second;
  // The range goes from the second header up to the third, so it holds entries 6000 to 11999 of
  // the list, the whole second night and nothing of its neighbours.
  WalkItems(*file, "j", nights.runs[1], nights.runs[2], second);
  EXPECT_TRUE(second.seen == std::vector<JournalEntry>(nights.entries.begin() + 6000,
                                                       nights.entries.begin() + 12000));
  // A journal that changed under a walk of its items is an error, not a wrong entry.
  fs.Put("j", damaged);
  // The range is the third night, which holds the flipped byte. What the visitor was told before
  // the error is left unchecked, so a caller cannot take from this test that it was told nothing.
  Entries third;
  EXPECT_THROW(WalkItems(*fs.Open("j", OpenMode::kReadOnly), "j", nights.runs[2],
                         nights.bytes.size(), third),
               RunError);
}

TEST(UndoJournalFormat, AJournalCutShortAnywhereReadsUpToItsLastWholeItem) {
  const TwoRuns journal;
  for (size_t cut = 0; cut < journal.bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    JournalReading reading = ReadJournal(std::string_view(journal.bytes).substr(0, cut));
    ASSERT_EQ(reading.problem, "");
    // The expected sound length is the start of the item the cut falls in. A cut at 19 gives 0,
    // since not even the file header is whole; a cut at 58 gives 20, at 59 gives 59, and at 371
    // still 59. The starts rise, so the last one not past the cut wins.
    size_t whole = cut < 20 ? 0 : 20;
    for (size_t start : journal.starts)
      if (start <= cut) whole = start;
    if (cut == journal.bytes.size()) whole = cut;
    EXPECT_EQ(reading.sound_length, whole);
  }
}

TEST(UndoJournalFormat, EveryDamagedByteMakesTheJournalUnreadable) {
  const TwoRuns journal;
  for (size_t at = 0; at < journal.bytes.size(); ++at) {
    // An XOR with a value other than zero changes the byte whatever it held: here its lowest bit,
    // its highest bit, or all eight.
    for (unsigned char flip : {0x01, 0x80, 0xFF}) {
      std::string damaged = journal.bytes;
      damaged[at] = static_cast<char>(damaged[at] ^ flip);
      JournalReading reading = ReadJournal(damaged);
      ASSERT_NE(reading.problem, "") << "byte " << at << " ^ " << int{flip};
      // Damage in the first 20 bytes is in the file header, which belongs to no item, so there
      // only the presence of a problem is asked for. The last item matters most after that:
      // flipping the low bit of its length turns 28 into 29, one byte more than the file holds,
      // yet this must not pass for a torn end, because an undo mark is 28 bytes long.
      if (at >= 20) {
        size_t item = 20;
        for (size_t start : journal.starts)
          if (start <= at) item = start;
        // The place named is that of the item the damage is in.
        EXPECT_EQ(reading.problem,
                  "damaged entry at byte " + std::to_string(item) + " of the undo journal")
            << "byte " << at;
      }
    }
  }
}

TEST(UndoJournalFormat, ItemsThatCannotStandWhereTheyStandAreDamage) {
  const std::string header = JournalHeader();
  const std::string run = EncodeRunHeader(kNight, "1.1", "/srv/bbs");
  const std::string entry = EncodeEntry(SomeEntries()[0]);
  // These items come whole from the encoders, apart from the zero bytes, so what is wrong is their
  // place or their content. The run header is 39 bytes and the entry 313, which puts the wrong
  // closing count at 372 and the item after a closing mark at 79. The undo of no run names byte
  // 21, one past the header at 20. The 304 zero bytes are as long as an entry with an empty path,
  // the shortest there can be.
  const struct {
    const char* what;
    std::string bytes;
    size_t damaged_at;
  } cases[] = {
      {"an entry before any run", header + entry, 20},
      {"a closing mark with another count", header + run + entry + EncodeClosing(2),
       20 + run.size() + entry.size()},
      {"an entry after the closing mark", header + run + EncodeClosing(0) + entry,
       20 + run.size() + 20},
      {"an undo of no run", header + run + EncodeUndoMark(21, kNight), 20 + run.size()},
      {"a second undo of a run",
       header + run + EncodeUndoMark(20, kNight) + EncodeUndoMark(20, kNight),
       20 + run.size() + 28},
      {"a run of no directory", header + EncodeRunHeader(kNight, "1.1", ""), 20},
      {"a run of a month 13", header + EncodeRunHeader({2026, 13, 1}, "1.1", "/bbs"), 20},
      {"a zero end as long as an entry", header + run + std::string(304, '\0'), 20 + run.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadJournal(c.bytes).problem,
              "damaged entry at byte " + std::to_string(c.damaged_at) + " of the undo journal");
  }
  // Zero bytes shorter than an entry: room given to a last item that never got its bytes.
  JournalReading zeros = ReadJournal(header + run + std::string(303, '\0'));
  EXPECT_EQ(zeros.problem, "");
  // The zero bytes stay outside the sound length, which ends at 59, right after the run header, so
  // the next run to append would cut them away.
  EXPECT_EQ(zeros.sound_length, 20 + run.size());
}

// The CRC-32 of zlib, bit by bit: for items made by hand.
uint32_t Crc(std::string_view bytes) {
  // The register starts with all bits set and is inverted at the end, and each byte goes in lowest
  // bit first. The ASCII digits 1 to 9 give 0xCBF43926 and empty input gives 0. The cast to
  // unsigned char keeps bytes above 0x7F from spreading their sign into the upper 24 bits.
  uint32_t c = 0xFFFFFFFFu;
  for (char b : bytes) {
    c ^= static_cast<unsigned char>(b);
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

// The item with the 4 bytes at `at` set to `value`, its checksum made to match.
std::string WithField(std::string item, size_t at, uint32_t value) {
  // The value is stored low byte first, so 10 becomes 0A 00 00 00. The checksum is computed after
  // this, over everything but the item's last 4 bytes; in the other order it would not match, and
  // the test would meet a checksum error in place of the length rule it is after. The field must
  // end before those 4 bytes.
  for (int i = 0; i < 4; ++i) item[at + i] = static_cast<char>(value >> (8 * i));
  uint32_t crc = Crc(std::string_view(item).substr(0, item.size() - 4));
  for (int i = 0; i < 4; ++i) item[item.size() - 4 + i] = static_cast<char>(crc >> (8 * i));
  return item;
}

TEST(UndoJournalFormat, LengthsThatDisagreeAreDamageEvenUnderASoundChecksum) {
  const std::string header = JournalHeader();
  const std::string run = EncodeRunHeader(kNight, "1.1", "/srv/bbs");
  const std::string entry = EncodeEntry(SomeEntries()[0]);  // a path of 9 bytes
  const std::string made = EncodeCreated({"NEW.DAT", {1, 9}, 0});
  // The offsets follow the layout: a path length stands at 12 in an entry and at 8 in a made file,
  // a version length at 16 in a run header, and the directory length right after the version, at
  // 23 for a version of 3 bytes. With the version length raised to 4, the directory length is read
  // one byte late, as 00 00 00 2F, which is 0x2F000000 and far past the item.
  const struct {
    const char* what;
    std::string item;
  } cases[] = {
      {"an entry's path longer than the entry", WithField(entry, 12, 10)},
      {"an entry's path shorter than the entry", WithField(entry, 12, 8)},
      {"an entry's path past every limit", WithField(entry, 12, 0xFFFFFFFF)},
      {"a made file's path longer than the item", WithField(made, 8, 8)},
      {"a version past the header", WithField(run, 16, 0x7FFFFFFF)},
      {"a version reaching into the directory", WithField(run, 16, 4)},
      {"a directory past the header", WithField(run, 23, 9)},
      {"a closing mark of another length", WithField(EncodeClosing(0), 4, 24)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JournalReading reading = ReadJournal(header + run + c.item + EncodeClosing(0));
    // A run header is tried as the journal's first item, without a sound run ahead of it.
    if (c.item.substr(0, 4) == "UMJR") reading = ReadJournal(header + c.item);
    EXPECT_NE(reading.problem, "");
    // As the journal's last item, cut short or not, it is no torn end either.
    for (size_t cut : {c.item.size(), c.item.size() - 1, size_t{30}}) {
      // Each altered length still lies within the first 30 bytes of its item, so even the shortest
      // cut shows the contradiction. The closing mark has only 20 bytes, and substr then returns
      // it whole.
      std::string bytes =
          (c.item.substr(0, 4) == "UMJR" ? header : header + run) + c.item.substr(0, cut);
      EXPECT_NE(ReadJournal(bytes).problem, "") << "cut at " << cut;
    }
  }
}

TEST(UndoJournalFormat, OtherFilesAndOtherFormatsAreRefused) {
  // The last of these is cut inside the format number, after a 3. Cut at the same place after a 2,
  // the bytes would be the beginning of a sound header and read as a torn end with no problem.
  for (std::string bytes : {std::string("2\r\n365\r\n50\r\n5\r\nT\r\n30\r\n20\r\nUSERS.DAT\r\n"),
                            std::string(128, ' '), std::string("USERMAINT UNDO\r\n\x03", 17)}) {
    EXPECT_EQ(ReadJournal(bytes).problem, "not an undo journal");
  }
  // With all 20 header bytes present the format number can be told, so the message names it
  // instead of denying that the file is a journal.
  EXPECT_EQ(ReadJournal(std::string("USERMAINT UNDO\r\n\x01\0\0\0", 20)).problem,
            "an undo journal in format 1, which does not name its runs; this usermaint reads "
            "format 2 alone: start a new journal");
  EXPECT_EQ(ReadJournal(std::string("USERMAINT UNDO\r\n\x03\0\0\0", 20)).problem,
            "an undo journal in format 3, which this usermaint cannot read");
  // An empty file is a journal that has not begun, not a foreign file, which lets a run start its
  // journal in one.
  EXPECT_EQ(ReadJournal("").problem, "");
  EXPECT_TRUE(ReadJournal("").runs.empty());
}

// A run's journal, driven by hand: the watcher calls the passes make.
class JournalWatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    fs.Put("users.dat", std::string(3 * 128, 'u'));
    // The hook sees each file operation before it is done and notes its kind and path; returning 0
    // lets the operation go ahead.
    fs.fault = [this](FakeOp op, const std::string& path) {
      ops.push_back(std::to_string(static_cast<int>(op)) + " " + path);
      return 0;
    };
  }

  RecordChange Change(int64_t record, char before, char after, size_t present = 128) {
    return {.kind = ChangeKind::kUpdated,
            .record = record,
            .before = Filled(before),
            .after = Filled(after),
            .present = present};
  }

  // Only operations on undo.jnl count, so a test that calls Count has to give its journal that
  // very path; reads and writes of user files do not disturb the numbers.
  int Count(FakeOp op) const {
    const std::string wanted = std::to_string(static_cast<int>(op)) + " undo.jnl";
    return static_cast<int>(std::count(ops.begin(), ops.end(), wanted));
  }

  FakeFileSystem fs;
  std::vector<std::string> ops;
};

TEST_F(JournalWatcher, ARunIsItsHeaderItsWrittenChangesTheFilesItMadeAndItsClosingMark) {
  UndoJournal journal("undo.jnl");
  ASSERT_EQ(journal.Open(fs, 0), "");
  journal.BeginRun(kNight, "1.1", "/srv/bbs");
  RecordFile users = RecordFile::Open(fs, "users.dat");
  journal.Opened(users);  // an existing file: no item
  RecordFile made = RecordFile::Open(fs, "new.dat");
  journal.Opened(made);
  journal.BeforeWrite(users, Change(1, 'a', 'b'));
  // Whether a change needs an entry depends on the bytes and on the present count together. Equal
  // bytes over a full record leave the file as it was, while with 100 bytes present the same write
  // adds 28 bytes to the file, which an undo has to take off again.
  journal.BeforeWrite(users, Change(2, 'c', 'c'));       // would not change: no entry
  journal.BeforeWrite(users, Change(3, 'd', 'd', 100));  // lengthens the file: an entry
  // No group write or flush came before this, so the two entries are still only taken in. They
  // must reach the file ahead of the closing mark, since an entry after that mark is damage.
  journal.EndRun();
  journal.Close();
  JournalReading reading = ReadJournal(fs.Get("undo.jnl"));
  ASSERT_EQ(reading.problem, "");
  ASSERT_EQ(reading.runs.size(), 1u);
  const JournalRun& run = reading.runs[0];
  EXPECT_EQ(run.board, "/srv/bbs");
  EXPECT_TRUE(run.closed);
  ASSERT_EQ(run.entries.size(), 2u);
  EXPECT_EQ(run.entries[0].path, "users.dat");
  EXPECT_EQ(run.entries[0].identity, users.Identity());
  EXPECT_EQ(run.entries[0].before, Filled('a'));
  EXPECT_EQ(run.entries[0].after, Filled('b'));
  EXPECT_EQ(run.entries[1].record, 3);
  EXPECT_EQ(run.entries[1].present, 100u);
  ASSERT_EQ(run.created.size(), 1u);
  EXPECT_EQ(run.created[0].path, "new.dat");
  EXPECT_EQ(run.created[0].identity, made.Identity());
}

TEST_F(JournalWatcher, ARunThatChangesNothingIsARunToo) {
  fs.Put("undo.jnl", "");
  UndoJournal journal("undo.jnl");
  ASSERT_EQ(journal.Open(fs, 0), "");
  journal.BeginRun(kNight, "1.1", "/srv/bbs");
  journal.Close();  // stopped before its end: no closing mark
  JournalReading reading = ReadJournal(fs.Get("undo.jnl"));
  ASSERT_EQ(reading.runs.size(), 1u);
  EXPECT_TRUE(reading.runs[0].entries.empty());
  EXPECT_FALSE(reading.runs[0].closed);
}

// A group's entries are taken in, then appended in one write and flushed before the group's
// writes begin; an entry marking a change not applied goes with what comes next.
TEST_F(JournalWatcher, AGroupsEntriesAreOneWriteFlushedBeforeItsRecordsAreWritten) {
  UndoJournal journal("undo.jnl");
  ASSERT_EQ(journal.Open(fs, 0), "");
  RecordFile users = RecordFile::Open(fs, "users.dat");
  journal.BeginRun(kNight, "1.1", "/srv/bbs");
  // Forgets the operations of opening the journal and writing the run's header, so the counts
  // below are those of the entries alone.
  ops.clear();
  journal.BeforeWrite(users, Change(1, 'a', 'b'));
  journal.BeforeWrite(users, Change(2, 'a', 'b'));
  EXPECT_EQ(Count(FakeOp::kWrite), 0) << "taken in, not yet written";
  journal.BeforeGroupWrites(users);
  EXPECT_EQ(Count(FakeOp::kWrite), 1) << "the two entries in one write";
  EXPECT_EQ(Count(FakeOp::kSync), 1);
  // Same record and same bytes as the second change above, which is how this entry is matched to
  // the one it takes back.
  journal.NotApplied(users, Change(2, 'a', 'b'));
  journal.BeforeFlush(users);
  journal.BeforeFlush(users);  // nothing new: no third flush
  EXPECT_EQ(Count(FakeOp::kWrite), 2);
  EXPECT_EQ(Count(FakeOp::kSync), 2);
  journal.EndRun();
  journal.Close();
  JournalReading reading = ReadJournal(fs.Get("undo.jnl"));
  ASSERT_EQ(reading.problem, "");
  ASSERT_EQ(reading.runs.size(), 1u);
  // The closing mark has to say 3 here. A count of 2, leaving out the entry not applied, would
  // make the journal read as damaged.
  ASSERT_EQ(reading.runs[0].entries.size(), 3u);
  EXPECT_FALSE(reading.runs[0].entries[1].not_applied);
  EXPECT_TRUE(reading.runs[0].entries[2].not_applied);
  EXPECT_TRUE(reading.runs[0].closed) << "the closing mark counts the entry not applied too";
}

TEST_F(JournalWatcher, AnExistingJournalIsAppendedToAfterItsTornEndIsCutAway) {
  const TwoRuns old;
  // 21 of the undo mark's 28 bytes are left. Open must cut back to byte 1414, where that mark
  // began; a new header written after the leftover bytes would turn a harmless torn end into
  // damage in the middle of the journal.
  const size_t torn = old.bytes.size() - 7;
  fs.Put("undo.jnl", old.bytes.substr(0, torn));
  UndoJournal journal("undo.jnl");
  ASSERT_EQ(journal.Open(fs, 0), "");
  journal.BeginRun(kNight, "1.1", "/srv/other");
  journal.Close();
  JournalReading reading = ReadJournal(fs.Get("undo.jnl"));
  ASSERT_EQ(reading.problem, "");
  ASSERT_EQ(reading.runs.size(), 3u);
  EXPECT_FALSE(reading.runs[0].undone) << "the torn undo mark is gone";
  EXPECT_EQ(reading.runs[2].board, "/srv/other");
  EXPECT_EQ(fs.Get("undo.jnl").substr(0, old.starts.back()),
            old.bytes.substr(0, old.starts.back()));
}

TEST_F(JournalWatcher, AJournalDamagedAnywhereIsRefusedAndLeftAsItIs) {
  const TwoRuns sound;
  // The places are the month in the first run header, where 6 becomes 7 and is still a valid date;
  // the second length byte of the second entry, where 318 becomes 62; the checksum of the last
  // entry; and the final byte of the undo mark's checksum. In the last case the item is whole by
  // its length, so it must be refused and not cut away as a torn end.
  for (size_t at :
       {size_t{30}, sound.starts[2] + 5, sound.bytes.size() - 30, sound.bytes.size() - 1}) {
    SCOPED_TRACE(at);
    std::string damaged = sound.bytes;
    damaged[at] ^= 1;
    fs.Put("undo.jnl", damaged);
    UndoJournal journal("undo.jnl");
    EXPECT_NE(journal.Open(fs, 0), "");
    EXPECT_EQ(fs.Get("undo.jnl"), damaged) << "never cut";
  }
  fs.Put("other.dat", std::string(3 * 128, 'u'));
  UndoJournal journal("other.dat");
  EXPECT_EQ(journal.Open(fs, 0), "not an undo journal");
  EXPECT_EQ(fs.Get("other.dat"), std::string(3 * 128, 'u'));
}

TEST_F(JournalWatcher, AUserFileThatIsTheJournalIsNeverWritten) {
  // The two names lead to one file, so comparing paths would not find the clash; the file's
  // identity has to be compared.
  fs.Link("alias.dat", "undo.jnl");
  UndoJournal journal("undo.jnl");
  ASSERT_EQ(journal.Open(fs, 0), "");
  RecordFile same = RecordFile::Open(fs, "alias.dat");
  try {
    journal.BeforeWrite(same, Change(1, 'a', 'b'));
    FAIL() << "no error";
  } catch (const RunError& e) {
    EXPECT_EQ(e.number(), kPathFileAccessError);
    // The error names the journal's path, not the alias under which the user file was opened.
    EXPECT_EQ(e.path(), "undo.jnl");
  }
  journal.Close();
  // The file is still empty because Open writes no header of its own and the refused change left
  // nothing to be appended at Close.
  EXPECT_EQ(fs.Get("undo.jnl"), "");
}

}  // namespace
}  // namespace usermaint
