/*
 * Runs RecordFile and RecordCountForLength against a fake file system and compares the results
 * with generated byte patterns. A typical test puts bytes into the fake, opens a RecordFile over
 * them, reads and writes through it, then checks both the records it returned and the bytes the
 * fake now holds. Replacing those bytes while the file is open plays the part of another program,
 * and the fake's fault hook serves to count reads and writes. Much of this concerns the read-ahead
 * block, which has to follow writes made through its own handle, while an outside change is
 * noticed when a record is read again.
 */
#include "files/record_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "testing/fake_env.h"
#include "testing/record_bytes.h"

namespace usermaint {
namespace {

using testing::Bytes;
using testing::FakeFileSystem;
using testing::FakeOp;

// The string must be no longer than a record, since the copy is bounded by the string's length and
// not by the array's.
UserRecord RecordOf(const std::string& bytes) {
  UserRecord record;
  std::copy(bytes.begin(), bytes.end(), record.bytes.begin());
  return record;
}

// 128 bytes that tell record n of generation g apart from every other.
std::string Pattern(int64_t n, int generation = 0) {
  std::string bytes(128, '\0');
  // The body repeats every 256 records, because 131 * 256 is a multiple of 256: Pattern(1) and
  // Pattern(257) differ in no byte made here.
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((n * 131 + static_cast<int64_t>(i) * 7 + generation * 29) & 0xFF);
  // The tag at the front separates the records whose bodies coincide: "1/0" against "257/0". It
  // also makes a failed comparison readable, as the record number and generation stand in the
  // text.
  std::string tag = std::to_string(n) + "/" + std::to_string(generation);
  bytes.replace(0, tag.size(), tag);
  return bytes;
}

// Record n read again straight from the file, as a run reads one before it changes it.
UserRecord ReadAgain(RecordFile& file, int64_t n) {
  UserRecord record;
  // The count of bytes present is dropped here, so a caller sees a partial record only as one
  // padded with zero bytes.
  file.ReadAgain(n, std::span(&record, 1));
  return record;
}

// Record n of the result begins at byte (n - 1) * 128 and is in generation 0, so a later
// Pattern(n, 1) is recognisably a rewrite.
std::string FileOf(int64_t records) {
  std::string bytes;
  for (int64_t n = 1; n <= records; ++n) bytes += Pattern(n);
  return bytes;
}

// A file length in bytes and the number of records a pass should visit for it.
struct CountCase {
  uint64_t length;
  int64_t count;
};

// The ties decide the rule: 64 bytes is 0.5 records and gives 0, 192 is 1.5 and gives 2, 320 is
// 2.5 and gives 2. One byte past a tie rounds up whatever the parity, as 65 does. The large cases
// carry the same rule past counts that fit in 16 bits.
TEST(RecordCount, IsTheLengthInRecordsRoundedHalfToEven) {
  const std::vector<CountCase> cases = {
      {0, 0},
      {1, 0},
      {63, 0},
      {64, 0},
      {65, 1},
      {127, 1},
      {128, 1},
      {192, 2},  // 64 bytes after one whole record (odd): counted
      {320, 2},  // 64 bytes after two (even): not counted
      {448, 4},  // 64 bytes after three (odd): counted
      {64 + 128 * 4, 4},
      {256, 2},
      {128ull * 40000, 40000},
      {128ull * 40000 + 64, 40000},
      {128ull * 40001 + 64, 40002},
      {128ull * 70000 + 65, 70001},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(RecordCountForLength(c.length), c.count);
  }
}

TEST(RecordFile, MissingFileIsCreatedEmpty) {
  FakeFileSystem fs;
  RecordFile file = RecordFile::Open(fs, "users.dat");
  // Checked before Close, since it is the open that makes the file; nothing is written afterwards
  // that could have made it.
  EXPECT_TRUE(fs.Exists("users.dat"));
  EXPECT_EQ(fs.Get("users.dat"), "");
  EXPECT_EQ(file.RecordCount(), 0);
  file.Close();
  EXPECT_TRUE(fs.Exists("users.dat"));
}

TEST(RecordFile, CountFollowsTheLengthOnDisk) {
  FakeFileSystem fs;
  // 3 * 128 + 64 is 448 bytes, or 3.5 records. The tie goes to the even 4, so the half record is
  // visited.
  fs.Put("users.dat", FileOf(3) + std::string(64, 'x'));
  RecordFile file = RecordFile::Open(fs, "users.dat");
  EXPECT_EQ(file.RecordCount(), 4);
}

TEST(RecordFile, PartialLastRecordReadsWithZeroFillAndPastTheEndAllZero) {
  FakeFileSystem fs;
  std::string partial = Pattern(2).substr(0, 100);
  fs.Put("users.dat", Pattern(1) + partial);
  RecordFile file = RecordFile::Open(fs, "users.dat");
  // 228 bytes is about 1.78 records, which rounds to 2; the partial record is therefore within the
  // pass. The two reads after it go beyond the count and still succeed, because ReadNext does not
  // stop at RecordCount.
  ASSERT_EQ(file.RecordCount(), 2);
  EXPECT_EQ(Bytes(file.ReadNext()), Pattern(1));
  EXPECT_EQ(Bytes(file.ReadNext()), partial + std::string(28, '\0'));
  EXPECT_EQ(Bytes(file.ReadNext()), std::string(128, '\0'));
  EXPECT_EQ(Bytes(file.ReadNext()), std::string(128, '\0'));
  EXPECT_EQ(fs.Get("users.dat").size(), 228u) << "reading never changes the file";
}

TEST(RecordFile, ReadingAnEmptyFileGivesZeroRecords) {
  FakeFileSystem fs;
  RecordFile file = RecordFile::Open(fs, "empty.dat");
  EXPECT_EQ(Bytes(file.ReadNext()), std::string(128, '\0'));
}

TEST(RecordFile, WriteOverAPartialLastRecordMakesWholeRecords) {
  FakeFileSystem fs;
  fs.Put("users.dat", Pattern(1) + Pattern(2).substr(0, 100));
  RecordFile file = RecordFile::Open(fs, "users.dat");
  // Both records are read first, so the write meets a block that already holds the 100-byte piece
  // of record 2. The write replaces those 100 bytes and adds 28, ending the file at 256 bytes.
  file.ReadNext();
  file.ReadNext();
  file.WriteAt(2, RecordOf(Pattern(2, 1)));
  EXPECT_EQ(fs.Get("users.dat"), Pattern(1) + Pattern(2, 1));
  EXPECT_EQ(file.RecordCount(), 2);
}

TEST(RecordFile, ARunOfRecordsIsOneWriteAndOnePastTheSizeLimitStopsAtTheRecordThatPassesIt) {
  FakeFileSystem fs;
  fs.Put("users.dat", FileOf(6));
  RecordFile file = RecordFile::Open(fs, "users.dat");
  std::vector<UserRecord> run;
  for (int n = 2; n <= 5; ++n) run.push_back(RecordOf(Pattern(n, 1)));
  int writes = 0;
  // Installed after the open, so the count covers WriteRun alone. Returning 0 lets the operation
  // go ahead.
  fs.fault = [&writes](FakeOp op, const std::string&) {
    writes += op == FakeOp::kWrite;
    return 0;
  };
  file.WriteRun(2, run);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(fs.Get("users.dat"), Pattern(1) + Pattern(2, 1) + Pattern(3, 1) + Pattern(4, 1) +
                                     Pattern(5, 1) + Pattern(6));

  fs.Put("users.dat", FileOf(6));
  // The limit is byte 448. Records 2 and 3 end at byte 384 and fit; record 4 covers bytes 384 to
  // 511 and would cross it, so none of its bytes may be written.
  fs.write_limit = 3 * 128 + 64;  // inside record 4
  try {
    file.WriteRun(2, run);
    // ADD_FAILURE does not leave the test as FAIL would, so the contents are still compared when
    // no error is thrown.
    ADD_FAILURE() << "a write past the limit is refused";
  } catch (const RunError& e) {
    EXPECT_EQ(e.number(), 61);
  }
  EXPECT_EQ(fs.Get("users.dat"),
            Pattern(1) + Pattern(2, 1) + Pattern(3, 1) + Pattern(4) + Pattern(5) + Pattern(6))
      << "records 2 and 3 written, record 4 whole as it was";
}

TEST(RecordFile, WriteAtTheEndExtendsTheFile) {
  FakeFileSystem fs;
  fs.Put("users.dat", FileOf(2));
  RecordFile file = RecordFile::Open(fs, "users.dat");
  // Record 3 begins at byte 256, exactly the present end, so the file grows by one whole record
  // without a gap.
  file.WriteAt(3, RecordOf(Pattern(3)));
  EXPECT_EQ(fs.Get("users.dat"), FileOf(3));
}

TEST(RecordFile, WriteAtIsInTheFileWhenItReturns) {
  FakeFileSystem fs;
  fs.Put("users.dat", FileOf(4));
  RecordFile file = RecordFile::Open(fs, "users.dat");
  file.ReadNext();
  file.ReadNext();
  file.WriteAt(2, RecordOf(Pattern(2, 9)));
  // Seen by the file itself and by a later open, before any close.
  EXPECT_EQ(fs.Get("users.dat").substr(128, 128), Pattern(2, 9));
  // The second handle has a block of its own, filled after the write, so it can find the new bytes
  // only if they have reached the file while the first handle is still open.
  RecordFile again = RecordFile::Open(fs, "users.dat");
  again.ReadNext();
  EXPECT_EQ(Bytes(again.ReadNext()), Pattern(2, 9));
}

TEST(RecordFile, AWriteLeavesTheNextRecordAsItWas) {
  FakeFileSystem fs;
  fs.Put("users.dat", FileOf(8));
  RecordFile file = RecordFile::Open(fs, "users.dat");
  // Leaves the next-record number at 6. The writes to records 5 and 2 that follow both lie behind
  // it, and neither may pull it back.
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(Bytes(file.ReadNext()), Pattern(n));
  file.WriteAt(5, RecordOf(Pattern(5, 1)));
  EXPECT_EQ(Bytes(file.ReadNext()), Pattern(6));
  file.WriteAt(2, RecordOf(Pattern(2, 1)));
  EXPECT_EQ(Bytes(file.ReadNext()), Pattern(7)) << "a write behind the reading moves nothing";
  EXPECT_EQ(Bytes(ReadAgain(file, 2)), Pattern(2, 1));
}

TEST(RecordFile, WriteAtBelowRecordOneIsBadRecordNumber) {
  // Without the check for numbers below 1, (n - 1) * 128 would turn into a huge unsigned offset.
  // The refusal has to come before any byte is written, which the comparison of the file at the
  // end confirms.
  for (int64_t n : {0, -1, -32768}) {
    SCOPED_TRACE(n);
    FakeFileSystem fs;
    fs.Put("users.dat", FileOf(2));
    RecordFile file = RecordFile::Open(fs, "users.dat");
    try {
      file.WriteAt(n, RecordOf(Pattern(9)));
      FAIL() << "no error";
    } catch (const RunError& e) {
      EXPECT_EQ(e.number(), 63);
      EXPECT_EQ(e.path(), "users.dat");
    }
    EXPECT_EQ(fs.Get("users.dat"), FileOf(2));
  }
}

TEST(RecordFile, WriteThenReadBackAcrossTheReadAheadBlockBoundary) {
  // B records fill one block; records B - 1 to B + 2 straddle its end.
  const int64_t b = RecordFile::kBlockRecords;
  // A block is 64 * 1024 / 128 = 512 records, so the file has 1224: two full blocks and 200
  // records more. The values of k sit at the start, around both block ends and at the last record.
  const int64_t records = 2 * b + 200;
  const std::string original = FileOf(records);
  for (int64_t k : {int64_t{1}, int64_t{2}, b - 2, b - 1, b, b + 1, b + 2, 2 * b - 1, 2 * b,
                    2 * b + 1, records - 1, records}) {
    SCOPED_TRACE(k);
    FakeFileSystem fs;
    fs.Put("users.dat", original);
    RecordFile file = RecordFile::Open(fs, "users.dat");
    for (int64_t n = 1; n <= k; ++n) ASSERT_EQ(Bytes(file.ReadNext()), Pattern(n));
    file.WriteAt(k, RecordOf(Pattern(k, 1)));
    // Write the record after k before it is read, then read k + 1, read k again, and read on.
    if (k < records) {
      // For k = 511 the record written is 512, inside the block already read, so the block must
      // take the new bytes. For k = 512 it is 513, beyond that block, and the next fill must fetch
      // it from the file.
      file.WriteAt(k + 1, RecordOf(Pattern(k + 1, 1)));
      EXPECT_EQ(Bytes(file.ReadNext()), Pattern(k + 1, 1));
    }
    EXPECT_EQ(Bytes(ReadAgain(file, k)), Pattern(k, 1));
    if (k + 2 <= records) {
      EXPECT_EQ(Bytes(file.ReadNext()), Pattern(k + 2)) << "untouched";
    }
  }
}

// Read in place, every record is what ReadNext reads, with what the file held of it, across
// the blocks, after writes through the file, without read-ahead, and at a partial last record
// and past the end.
TEST(RecordFile, ReadNextInPlaceReadsWhatReadNextReads) {
  const int64_t b = RecordFile::kBlockRecords;
  for (bool ahead : {true, false}) {
    SCOPED_TRACE(ahead);
    FakeFileSystem fs;
    // Two blocks and three records and a half: the last record only in part.
    fs.Put("users.dat", FileOf(2 * b + 3) + Pattern(2 * b + 4).substr(0, 64));
    RecordFile file = RecordFile::Open(fs, "users.dat");
    if (!ahead) file.DisableReadAhead();
    for (int64_t n = 1; n <= 2 * b + 5; ++n) {
      // Record 513 has just been read, so the second block is loaded when record 514 is rewritten.
      // The pointer given next must show the new bytes, not those the block was filled with.
      if (n == b + 2) file.WriteAt(b + 2, RecordOf(Pattern(b + 2, 1)));
      std::string expected = n == b + 2 ? Pattern(n, 1) : n <= 2 * b + 3 ? Pattern(n) : "";
      size_t present = n <= 2 * b + 3 ? 128 : n == 2 * b + 4 ? 64 : 0;
      if (n == 2 * b + 4) expected = Pattern(n).substr(0, 64);
      expected.resize(128, '\0');
      const unsigned char* bytes = file.ReadNextInPlace();
      // The bytes are copied into a string at once, because the pointer holds good only until the
      // next read or write through the file.
      ASSERT_EQ(std::string(bytes, bytes + 128), expected) << "record " << n;
      ASSERT_EQ(file.Present(), present) << "record " << n;
    }
  }
}

TEST(RecordFile, ReadAfterExtendingTheFileSeesTheNewRecord) {
  FakeFileSystem fs;
  fs.Put("users.dat", FileOf(10) + std::string(100, 'p'));
  RecordFile file = RecordFile::Open(fs, "users.dat");
  for (int n = 1; n <= 12; ++n) file.ReadNext();  // to past the end of the file
  // This turns the 100-byte piece into a whole record 11, ending the file at byte 1408. The next
  // write starts at byte 1536, so record 12 becomes a gap of zero bytes. The earlier reads met the
  // old end of the file, and that must not hide record 13.
  file.WriteAt(11, RecordOf(Pattern(11, 1)));
  file.WriteAt(13, RecordOf(Pattern(13, 1)));
  EXPECT_EQ(Bytes(file.ReadNext()), Pattern(13, 1));
  EXPECT_EQ(Bytes(file.ReadNext()), std::string(128, '\0'));
  EXPECT_EQ(Bytes(ReadAgain(file, 11)), Pattern(11, 1));
  EXPECT_EQ(Bytes(ReadAgain(file, 12)), std::string(128, '\0'));
}

// Random reads and writes around the block boundaries, checked against the file as plain
// bytes read and written one record at a time.
TEST(RecordFile, RandomReadsAndWritesAgreeWithRecordByRecordAccess) {
  // The fixed seed gives the same sequence of numbers each run, so a failure can be repeated; the
  // traces name the round and the messages the record.
  std::mt19937 random(20240314);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const int64_t b = RecordFile::kBlockRecords;
    // Between 1000 and 1099 records, so the file may end before or after record 1024, the end of
    // the second block.
    int64_t records = 2 * b - 24 + static_cast<int64_t>(random() % 100);
    std::string model = FileOf(records);
    if (round % 3 == 0) model += std::string(random() % 128, 'q');
    FakeFileSystem fs;
    fs.Put("users.dat", model);
    RecordFile file = RecordFile::Open(fs, "users.dat");
    // Holds the model by reference and so sees later writes. The test of the offset is needed
    // because substr throws when it starts beyond the end.
    auto expected = [&model](int64_t n) {
      std::string bytes(128, '\0');
      uint64_t offset = static_cast<uint64_t>(n - 1) * 128;
      if (offset < model.size()) {
        std::string part = model.substr(offset, 128);
        bytes.replace(0, part.size(), part);
      }
      return bytes;
    };
    int64_t next = 1;
    for (int step = 0; step < 400; ++step) {
      if (random() % 8 == 0) {
        // A record before or after the next one read again, as a run does before a change.
        int64_t n = std::max<int64_t>(1, next + static_cast<int64_t>(random() % 40) - 30);
        ASSERT_EQ(Bytes(ReadAgain(file, n)), expected(n)) << "record " << n << " again";
      } else if (random() % 3 != 0) {
        ASSERT_EQ(Bytes(file.ReadNext()), expected(next)) << "record " << next;
        ++next;
      } else {
        // Near the cursor, the block ends at B and 2B, or the end of the file.
        const int64_t anchors[] = {next,  next + 1,  b,       b + 1,
                                   2 * b, 2 * b + 1, records, records + 1};
        int64_t n = anchors[random() % 8] + static_cast<int64_t>(random() % 3) - 1;
        if (n < 1) n = 1;
        // The step number as generation keeps each write in a round distinct from the original
        // bytes and from earlier writes, so stale data cannot pass for fresh.
        std::string bytes = Pattern(n, step + 1);
        file.WriteAt(n, RecordOf(bytes));
        uint64_t offset = static_cast<uint64_t>(n - 1) * 128;
        // Growing with zero bytes mirrors what the file does when a write lands past its end: with
        // 1000 records, writing record 1025 leaves 1001 to 1024 zero. It also puts the offset
        // within the string, as replace requires.
        if (model.size() < offset + 128) model.resize(offset + 128, '\0');
        model.replace(offset, 128, bytes);
      }
    }
    file.Close();
    EXPECT_EQ(fs.Get("users.dat"), model);
  }
}

TEST(RecordFile, StillHoldsReadsTheFileAsItStandsAndTheBlockTakesTheBytes) {
  FakeFileSystem fs;
  fs.Put("users.dat", FileOf(1000));
  RecordFile file = RecordFile::Open(fs, "users.dat");
  for (int64_t n = 1; n <= 3; ++n) file.ReadNext();  // the block holds every record
  // Another program rewrites records 5 and 6 after the block was read.
  std::string bytes = FileOf(1000);
  // Byte 512 is where record 5 begins, and 256 bytes cover records 5 and 6.
  bytes.replace(4 * 128, 256, Pattern(5, 1) + Pattern(6, 1));
  fs.Put("users.dat", bytes);
  EXPECT_EQ(Bytes(file.ReadNext()), Pattern(4));
  // The first call finds the other program's bytes and refuses the old ones. It refreshes the
  // block for record 5 alone, which is why record 6 below still comes out as it was before the
  // change.
  EXPECT_FALSE(file.StillHolds(5, RecordOf(Pattern(5)), 128));
  EXPECT_TRUE(file.StillHolds(5, RecordOf(Pattern(5, 1)), 128));
  EXPECT_EQ(Bytes(file.ReadNext()), Pattern(5, 1))
      << "record 5 is read next, and the block took its fresh bytes";
  EXPECT_EQ(Bytes(file.ReadNext()), Pattern(6)) << "from the block read before the change";
}

TEST(RecordFile, StillHoldsComparesHowMuchOfTheRecordTheFileHolds) {
  for (bool read_ahead : {true, false}) {
    SCOPED_TRACE(read_ahead);
    FakeFileSystem fs;
    fs.Put("users.dat", FileOf(2) + Pattern(3).substr(0, 100));
    RecordFile file = RecordFile::Open(fs, "users.dat");
    if (!read_ahead) file.DisableReadAhead();
    file.ReadNext();
    EXPECT_EQ(file.Present(), 128u);
    file.ReadNext();
    const UserRecord& partial = file.ReadNext();
    EXPECT_EQ(file.Present(), 100u);
    // A copy, because ReadNext returns a reference to the file's one record buffer and the next
    // read overwrites it.
    UserRecord seen = partial;
    EXPECT_TRUE(file.StillHolds(3, seen, 100));
    EXPECT_FALSE(file.StillHolds(3, seen, 128)) << "the file holds 100 bytes of it, not 128";
    file.ReadNext();
    EXPECT_EQ(file.Present(), 0u);
    EXPECT_TRUE(file.StillHolds(4, RecordOf(std::string(128, '\0')), 0));
    // The board lengthens the partial record meanwhile: no longer what was read.
    fs.Put("users.dat", FileOf(3));
    // The first 100 bytes still match, but the file now holds 128 of the record, so the amount
    // present alone makes the answer false.
    EXPECT_FALSE(file.StillHolds(3, seen, 100));
  }
}

TEST(RecordFile, AFileCutShortUnderTheBlockIsReadAsItStandsNow) {
  FakeFileSystem fs;
  fs.Put("users.dat", FileOf(10));
  RecordFile file = RecordFile::Open(fs, "users.dat");
  file.ReadNext();
  fs.Put("users.dat", FileOf(4));
  // The block still has the old record 6, so a comparison with the block would wrongly succeed.
  // The file now ends at byte 512 and holds nothing of it, which the next check states as zero
  // bytes present.
  EXPECT_FALSE(file.StillHolds(6, RecordOf(Pattern(6)), 128));
  EXPECT_TRUE(file.StillHolds(6, RecordOf(std::string(128, '\0')), 0));
  for (int64_t n = 2; n <= 4; ++n) EXPECT_EQ(Bytes(file.ReadNext()), Pattern(n));
  // Record 5 was never asked about, yet its old bytes must not come from the block: the short read
  // at record 6 showed that the file had been cut.
  EXPECT_EQ(Bytes(file.ReadNext()), std::string(128, '\0'));
  EXPECT_EQ(Bytes(file.ReadNext()), std::string(128, '\0'));
  EXPECT_EQ(file.Present(), 0u);
}

TEST(RecordFile, StillHoldsIsOneReadOfTheRecordEveryTimeEvenWhenTheBlockHoldsIt) {
  FakeFileSystem fs;
  fs.Put("users.dat", FileOf(1000));
  int reads = 0;
  // Set before the open, so a read made by the open would count too. The single read found after
  // four records is the block fill.
  fs.fault = [&reads](testing::FakeOp op, const std::string&) {
    reads += op == testing::FakeOp::kRead;
    return 0;
  };
  RecordFile file = RecordFile::Open(fs, "users.dat");
  for (int64_t n = 1; n <= 4; ++n) file.ReadNext();
  ASSERT_EQ(reads, 1) << "one block";
  EXPECT_TRUE(file.StillHolds(5, RecordOf(Pattern(5)), 128));
  EXPECT_EQ(reads, 2);
  // The block takes the written bytes, but StillHolds must go to the file regardless, since
  // another program could have written after this run did.
  file.WriteAt(5, RecordOf(Pattern(5, 1)));
  EXPECT_TRUE(file.StillHolds(5, RecordOf(Pattern(5, 1)), 128));
  EXPECT_EQ(reads, 3) << "read again after the run's own write, too";
}

TEST(RecordFile, TheStampChangesWithEveryWriteThroughAnyHandle) {
  FakeFileSystem fs;
  fs.Put("users.dat", FileOf(4));
  RecordFile file = RecordFile::Open(fs, "users.dat");
  std::optional<FileStamp> first = file.Stamp();
  // Stops here if there is no stamp, since two empty optionals compare equal and the checks below
  // would prove nothing.
  ASSERT_TRUE(first);
  EXPECT_EQ(file.Stamp(), first) << "reading changes nothing";
  file.ReadNext();
  EXPECT_EQ(file.Stamp(), first);
  RecordFile other = RecordFile::Open(fs, "users.dat");
  // With identical bytes the contents cannot give the write away, so the stamp has to reflect the
  // act of writing, and the first handle must see it although the write went through the second.
  other.WriteAt(2, RecordOf(Pattern(2)));  // the same bytes, written again
  EXPECT_NE(file.Stamp(), first);
}

}  // namespace
}  // namespace usermaint
