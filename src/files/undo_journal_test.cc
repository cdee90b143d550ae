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

UserRecord Filled(char c) {
  UserRecord record;
  record.bytes.fill(static_cast<unsigned char>(c));
  return record;
}

std::vector<JournalEntry> SomeEntries() {
  UserRecord partial = Filled('p');
  std::fill(partial.bytes.begin() + 100, partial.bytes.end(), 0);
  return {
      {"USERS.DAT", {1, 2}, 1, 128, Filled('a'), Filled('b')},
      {std::string("dir/odd\0name\r\n", 14),
       {0xFFFFFFFFFFFFFFFF, 7},
       40000,
       100,
       partial,
       Filled('q')},
      {"", {3, 4}, 2, 0, Filled('\0'), Filled('z')},
  };
}

std::string JournalOf(const std::vector<JournalEntry>& entries) {
  std::string bytes = JournalHeader();
  for (const JournalEntry& entry : entries) bytes += EncodeEntry(entry);
  return bytes;
}

TEST(UndoJournalFormat, EntriesReadBackAsWritten) {
  const std::vector<JournalEntry> entries = SomeEntries();
  const std::string bytes = JournalOf(entries);
  JournalReading reading = ReadJournal(bytes);
  EXPECT_EQ(reading.problem, "");
  EXPECT_EQ(reading.entries, entries);
  EXPECT_EQ(reading.sound_length, bytes.size());
  EXPECT_EQ(bytes.substr(0, 20), std::string("USERMAINT UNDO\r\n\x01\0\0\0", 20));
  EXPECT_EQ(EncodeEntry(entries[0]).size(), 300u + 9);
}

TEST(UndoJournalFormat, ALastEntryCutShortAnywhereIsIgnored) {
  const std::vector<JournalEntry> entries = SomeEntries();
  const std::string bytes = JournalOf(entries);
  const size_t whole = bytes.size() - EncodeEntry(entries.back()).size();
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    JournalReading reading = ReadJournal(std::string_view(bytes).substr(0, cut));
    ASSERT_EQ(reading.problem, "");
    if (cut < 20) {
      EXPECT_TRUE(reading.entries.empty());
      EXPECT_EQ(reading.sound_length, 0u) << "a header cut short";
    } else if (cut >= whole) {
      EXPECT_EQ(reading.entries.size(), 2u);
      EXPECT_EQ(reading.sound_length, whole);
    }
  }
}

TEST(UndoJournalFormat, ABadChecksumIsIgnoredOnlyInTheLastEntry) {
  const std::vector<JournalEntry> entries = SomeEntries();
  const std::string good = JournalOf(entries);
  const size_t first = EncodeEntry(entries[0]).size();
  // A byte of the last entry's after-record changed: that entry is ignored.
  std::string bad_last = good;
  bad_last[bad_last.size() - 10] ^= 1;
  JournalReading reading = ReadJournal(bad_last);
  EXPECT_EQ(reading.problem, "");
  EXPECT_EQ(reading.entries.size(), 2u);
  // The same in the first entry, or its mark, or its length: the journal is damaged.
  for (size_t at : {size_t{20}, size_t{25}, 20 + first - 10, 20 + first - 1}) {
    SCOPED_TRACE(at);
    std::string bad = good;
    bad[at] ^= 1;
    EXPECT_EQ(ReadJournal(bad).problem, "damaged entry at byte 20 of the undo journal");
  }
}

TEST(UndoJournalFormat, OtherFilesAreNoJournal) {
  for (std::string bytes : {std::string("2\r\n365\r\n50\r\n5\r\nT\r\n30\r\n20\r\nUSERS.DAT\r\n"),
                            std::string(128, ' '), std::string("USERMAINT UNDO\r\n\x02", 17)}) {
    EXPECT_EQ(ReadJournal(bytes).problem, "not an undo journal");
  }
  EXPECT_EQ(ReadJournal(std::string("USERMAINT UNDO\r\n\x02\0\0\0", 20)).problem,
            "undo journal of version 2, which this usermaint cannot read");
  EXPECT_EQ(ReadJournal("").problem, "");
}

// A run's journal, driven by hand: the watcher calls the passes make.
class JournalWatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    fs.Put("users.dat", std::string(3 * 128, 'u'));
    fs.fault = [this](FakeOp op, const std::string& path) {
      ops.push_back(std::to_string(static_cast<int>(op)) + " " + path);
      return 0;
    };
  }

  RecordChange Change(int64_t record, char before, char after, size_t held = 128) {
    return {.kind = ChangeKind::kUpdated,
            .record = record,
            .before = Filled(before),
            .after = Filled(after),
            .held = held};
  }

  FakeFileSystem fs;
  std::vector<std::string> ops;
};

TEST_F(JournalWatcher, EveryWrittenChangeIsAnEntryAndUnchangedRecordsAreNot) {
  UndoJournal journal("undo.jnl");
  ASSERT_EQ(journal.Open(fs), "");
  RecordFile users = RecordFile::Open(fs, "users.dat");
  journal.BeforeWrite(users, Change(1, 'a', 'b'));
  journal.BeforeWrite(users, Change(2, 'c', 'c'));       // would not change: no entry
  journal.BeforeWrite(users, Change(3, 'd', 'd', 100));  // lengthens the file: an entry
  journal.Close();
  JournalReading reading = ReadJournal(fs.Get("undo.jnl"));
  ASSERT_EQ(reading.problem, "");
  ASSERT_EQ(reading.entries.size(), 2u);
  EXPECT_EQ(reading.entries[0],
            (JournalEntry{"users.dat", users.Identity(), 1, 128, Filled('a'), Filled('b')}));
  EXPECT_EQ(reading.entries[1].record, 3);
  EXPECT_EQ(reading.entries[1].held, 100u);
}

TEST_F(JournalWatcher, EachEntryIsOneWriteAndIsFlushedBeforeTheUserFile) {
  UndoJournal journal("undo.jnl");
  ASSERT_EQ(journal.Open(fs), "");
  RecordFile users = RecordFile::Open(fs, "users.dat");
  ops.clear();
  journal.BeforeWrite(users, Change(1, 'a', 'b'));
  journal.BeforeWrite(users, Change(2, 'a', 'b'));
  journal.BeforeFlush(users);
  journal.BeforeFlush(users);  // nothing new: no second flush
  const std::string write = std::to_string(static_cast<int>(FakeOp::kWrite)) + " undo.jnl";
  const std::string sync = std::to_string(static_cast<int>(FakeOp::kSync)) + " undo.jnl";
  int writes = 0, syncs = 0;
  for (const std::string& op : ops) {
    writes += op == write;
    syncs += op == sync;
  }
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(syncs, 1);
}

TEST_F(JournalWatcher, AnExistingJournalIsAppendedToAfterItsTornEntryIsCutAway) {
  const std::vector<JournalEntry> entries = SomeEntries();
  std::string old = JournalOf({entries[0]});
  fs.Put("undo.jnl", old + EncodeEntry(entries[1]).substr(0, 77));
  UndoJournal journal("undo.jnl");
  ASSERT_EQ(journal.Open(fs), "");
  RecordFile users = RecordFile::Open(fs, "users.dat");
  journal.BeforeWrite(users, Change(2, 'x', 'y'));
  journal.Close();
  JournalReading reading = ReadJournal(fs.Get("undo.jnl"));
  ASSERT_EQ(reading.problem, "");
  ASSERT_EQ(reading.entries.size(), 2u);
  EXPECT_EQ(reading.entries[0], entries[0]);
  EXPECT_EQ(reading.entries[1].after, Filled('y'));
  EXPECT_EQ(fs.Get("undo.jnl").substr(0, old.size()), old);
}

TEST_F(JournalWatcher, AFileThatIsNoJournalIsRefusedAndLeftAsItIs) {
  const std::string damaged = [] {
    std::string bytes = JournalOf(SomeEntries());
    bytes[30] ^= 1;
    return bytes;
  }();
  for (const std::string& bytes : {std::string(3 * 128, 'u'), damaged}) {
    fs.Put("other.dat", bytes);
    UndoJournal journal("other.dat");
    EXPECT_NE(journal.Open(fs), "");
    EXPECT_EQ(fs.Get("other.dat"), bytes);
  }
}

TEST_F(JournalWatcher, AUserFileThatIsTheJournalIsNeverWritten) {
  fs.Link("alias.dat", "undo.jnl");
  UndoJournal journal("undo.jnl");
  ASSERT_EQ(journal.Open(fs), "");
  RecordFile same = RecordFile::Open(fs, "alias.dat");
  try {
    journal.BeforeWrite(same, Change(1, 'a', 'b'));
    FAIL() << "no error";
  } catch (const RunError& e) {
    EXPECT_EQ(e.number(), kPathFileAccessError);
    EXPECT_EQ(e.path(), "undo.jnl");
  }
  journal.Close();
  EXPECT_EQ(fs.Get("undo.jnl"), "");
}

}  // namespace
}  // namespace usermaint
