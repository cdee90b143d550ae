#include "passes/main_user_index.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "testing/board_bytes.h"
#include "testing/fake_env.h"

namespace usermaint {
namespace {

using testing::FakeOp;
using testing::Padded;

// Files in memory and the sinks of a run over them; the main user file is "u".
struct Board {
  testing::FakeFileSystem fs;
  testing::FixedClock clock;
  testing::NoStopSignal stop;
  std::vector<ChangeWatcher*> watchers;
  WriteAhead sinks{Env{&fs, &clock, &stop}, watchers};

  // Makes the records, back to back, the main user file.
  void PutMainFile(const std::vector<std::string>& records) {
    std::string file;
    for (const std::string& r : records) file += r;
    fs.Put("u", file);
  }
};

// A record named `name` whose other bytes are all drawn from `salt`, so a carried byte shows.
std::string Record(const std::string& name, int salt) {
  std::string bytes(128, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 7 + static_cast<size_t>(salt) * 13) % 251);
  bytes.replace(0, 31, Padded(name, 31));
  return bytes;
}

UserRecord AsRecord(const std::string& bytes) {
  UserRecord record;
  std::copy(bytes.begin(), bytes.begin() + 128, record.bytes.begin());
  return record;
}

// The carried bytes of `from` laid into `into`.
std::string Carried(std::string into, const std::string& from) {
  for (auto [offset, width] : {std::pair<size_t, size_t>{31, 15}, {46, 2}, {58, 2}, {62, 24}})
    into.replace(offset, width, from.substr(offset, width));
  return into;
}

// Records "USER 0", "USER 1", ... whose Field02 and Field05 are the texts given.
std::vector<std::string> UsersWithTexts(
    const std::vector<std::pair<std::string, std::string>>& texts) {
  std::vector<std::string> records;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string r = Record("USER " + std::to_string(i), static_cast<int>(i));
    r.replace(31, 15, texts[i].first);
    r.replace(62, 24, texts[i].second);
    records.push_back(r);
  }
  return records;
}

std::string CarriedBy(const MainUserIndex::Match& match, const std::string& into) {
  UserRecord record = AsRecord(into);
  match.CarryInto(record);
  return std::string(record.bytes.begin(), record.bytes.end());
}

TEST(MainUserIndex, FindsTheFirstRecordOfEachNameWithItsFields) {
  Board board;
  std::vector<std::string> records = {Record("ANN", 1), Record("BOB", 2), Record("ANN", 3),
                                      Record("CY", 4), Record("BOB", 5)};
  board.PutMainFile(records);
  MainUserIndex index("u", board.sinks);
  EXPECT_EQ(index.RecordCount(), 5);
  const std::string target = Record("X", 9);
  for (auto [name, record] : {std::pair<std::string, int64_t>{"ANN", 1}, {"BOB", 2}, {"CY", 4}}) {
    std::optional<MainUserIndex::Match> match = index.Find(Padded(name, 31));
    ASSERT_TRUE(match) << name;
    EXPECT_EQ(match->record, record) << name;
    EXPECT_EQ(CarriedBy(*match, target), Carried(target, records[record - 1])) << name;
  }
  EXPECT_FALSE(index.Find(Padded("DEE", 31)));
}

// Names match only byte for byte: in case, in any one byte, in what follows the last letter
// (blanks, a NUL, a byte 255) and in names of nothing but blanks or NULs.
TEST(MainUserIndex, NamesMatchOnlyByteForByte) {
  std::vector<std::string> names = {Padded("JOHN SMITH", 31),
                                    Padded("john smith", 31),
                                    Padded("JOHN SMITH", 30) + "X",
                                    Padded("JOHN SMITH ", 30) + '\0',
                                    Padded("JOHN SMITH", 30) + "\xFF",
                                    std::string(1, '\0') + Padded("", 30),
                                    std::string(31, '\0'),
                                    Padded("", 31),
                                    Padded("", 30) + '\0',
                                    std::string(31, '\xFF')};
  // Every one byte of a full name changed in turn.
  const std::string full = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234";
  names.push_back(full);
  for (size_t at = 0; at < full.size(); ++at) {
    std::string changed = full;
    changed[at] = static_cast<char>(changed[at] + 1);
    names.push_back(changed);
  }
  std::vector<std::string> records;
  for (size_t i = 0; i < names.size(); ++i) {
    records.push_back(Record("", static_cast<int>(i)));
    records.back().replace(0, 31, names[i]);
  }
  Board board;
  board.PutMainFile(records);
  MainUserIndex index("u", board.sinks);
  for (size_t i = 0; i < names.size(); ++i) {
    std::optional<MainUserIndex::Match> match = index.Find(names[i]);
    ASSERT_TRUE(match) << i;
    EXPECT_EQ(match->record, static_cast<int64_t>(i + 1)) << i;
  }
  EXPECT_FALSE(index.Find(Padded("JOHN SMITH", 30) + "Y"));
  EXPECT_FALSE(index.Find(Padded("JOHN SMITH", 29) + std::string(2, '\0')));
  EXPECT_FALSE(index.Find(Padded("JOHN SMITH", 31).replace(10, 1, "\t")));
}

// The carried texts are held without their trailing blanks: every text must come back whole,
// whether blank, ending in blanks, ending in a NUL or filling its field.
TEST(MainUserIndex, CarriedTextsComeBackByteForByte) {
  const std::vector<std::pair<std::string, std::string>> texts = {
      {std::string(15, ' '), std::string(24, ' ')},
      {Padded("PASS", 15), Padded("PORTLAND, OR", 24)},
      {Padded(" A B", 14) + '\0', std::string(23, ' ') + '\0'},
      {std::string(15, 'X'), std::string(24, '\xFF')},
      {std::string(15, '\0'), " " + std::string(23, 'z')},
  };
  const std::vector<std::string> records = UsersWithTexts(texts);
  Board board;
  board.PutMainFile(records);
  MainUserIndex index("u", board.sinks);
  const std::string target = Record("X", 9);
  for (size_t i = 0; i < texts.size(); ++i) {
    std::optional<MainUserIndex::Match> match = index.Find(Padded("USER " + std::to_string(i), 31));
    ASSERT_TRUE(match) << i;
    EXPECT_EQ(CarriedBy(*match, target), Carried(target, records[i])) << i;
  }
}

// A partial last record counts as a record when the file's length rounds up to it; its
// missing bytes read as zero bytes.
TEST(MainUserIndex, APartialLastRecordReadsAsZeroFilled) {
  Board board;
  std::string last = Record("TAIL", 3);
  board.fs.Put("u", Record("HEAD", 1) + last.substr(0, 100));
  MainUserIndex index("u", board.sinks);
  EXPECT_EQ(index.RecordCount(), 2);
  std::optional<MainUserIndex::Match> match = index.Find(Padded("TAIL", 31));
  ASSERT_TRUE(match);
  EXPECT_EQ(match->record, 2);
  std::string zero_filled = last.substr(0, 100) + std::string(28, '\0');
  const std::string target = Record("X", 9);
  EXPECT_EQ(CarriedBy(*match, target), Carried(target, zero_filled));
}

TEST(MainUserIndex, AnEmptyOrMissingFileFindsNoOne) {
  for (bool exists : {true, false}) {
    Board board;
    if (exists) board.fs.Put("u", "");
    MainUserIndex index("u", board.sinks);
    EXPECT_EQ(index.RecordCount(), 0);
    EXPECT_FALSE(index.Find(Padded("ANYONE", 31)));
  }
}

// The file is read once, at the first question, however many follow.
TEST(MainUserIndex, ReadsTheFileOnceAtTheFirstQuestion) {
  Board board;
  board.fs.Put("u", Record("A", 1) + Record("B", 2));
  int opens = 0;
  board.fs.fault = [&opens](FakeOp op, const std::string&) {
    if (op == FakeOp::kOpen) ++opens;
    return 0;
  };
  MainUserIndex index("u", board.sinks);
  EXPECT_EQ(opens, 0);
  index.Find(Padded("B", 31));
  index.RecordCount();
  index.Find(Padded("C", 31));
  EXPECT_EQ(opens, 1);
}

// Many names, many repeats and many misses, against a plain map of first records: a few
// names drawn over and over, and many names, each drawn name often repeated in the records
// right after it.
TEST(MainUserIndex, AgreesWithAPlainMapOnLargeFiles) {
  const struct {
    const char* what;
    int pool;    // names made up
    int stored;  // the first this many of them drawn for records
    int records;
    int most_in_a_row;
  } cases[] = {
      {"a few names", 3000, 2000, 20000, 1},
      {"many names, some in a row", 60000, 50000, 120000, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937 random(13);
    std::vector<std::string> pool;
    for (int i = 0; i < c.pool; ++i) {
      std::string name(31, ' ');
      int length = 1 + static_cast<int>(random() % 31);
      for (int j = 0; j < length; ++j) name[j] = static_cast<char>("AB\0 \xFFz"[random() % 6]);
      pool.push_back(name);
    }
    std::map<std::string, int64_t> first;
    std::vector<std::string> records;
    while (static_cast<int>(records.size()) < c.records) {
      const std::string& name = pool[random() % c.stored];
      for (int k = 1 + static_cast<int>(random() % c.most_in_a_row); k > 0; --k) {
        int64_t m = static_cast<int64_t>(records.size()) + 1;
        records.push_back(Record("", static_cast<int>(m)));
        records.back().replace(0, 31, name);
        first.try_emplace(name, m);
      }
    }
    Board board;
    board.PutMainFile(records);
    MainUserIndex index("u", board.sinks);
    const std::string target = Record("X", 0);
    for (const std::string& name : pool) {
      std::optional<MainUserIndex::Match> match = index.Find(name);
      auto it = first.find(name);
      if (it == first.end()) {
        EXPECT_FALSE(match);
        continue;
      }
      ASSERT_TRUE(match);
      EXPECT_EQ(match->record, it->second);
      EXPECT_EQ(CarriedBy(*match, target), Carried(target, records[it->second - 1]));
    }
  }
}

// A file as long as a board could ever make it, of zero bytes but for its length.
class HugeFile : public FileHandle {
 public:
  explicit HugeFile(uint64_t size) : size_(size) {}
  uint64_t Size() override { return size_; }
  size_t ReadAt(uint64_t offset, char* buffer, size_t n) override {
    ++reads;
    size_t held = offset >= size_ ? 0 : static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    std::fill(buffer, buffer + held, '\0');
    return held;
  }
  void WriteAt(uint64_t, const char*, size_t) override {}
  uint64_t WriteLimit() override { return UINT64_MAX; }
  void Append(const char*, size_t) override {}
  void Truncate(uint64_t) override {}
  void Sync() override {}
  void SyncData() override {}
  void Close() override {}
  FileLockResult Lock(LockUse, unsigned) override { return {.taken = true, .holder = {}}; }
  void Unlock() override {}
  void RestrictToOwner() override {}
  FileIdentity Identity() override { return {}; }
  bool Created() override { return false; }
  FileOwnership Ownership() override { return {}; }
  // Its writes keep nothing: one stamp for good.
  std::optional<FileStamp> Stamp() override { return FileStamp{size_, 0, 0, 0}; }

  static inline int reads = 0;

 private:
  uint64_t size_;
};

class HugeFiles : public FileSystem {
 public:
  explicit HugeFiles(uint64_t size) : size_(size) {}
  std::unique_ptr<FileHandle> Open(const std::string&, OpenMode) override {
    return std::make_unique<HugeFile>(size_);
  }
  PathFacts Inspect(const std::string&) override { return {}; }
  std::unique_ptr<FileHandle> OpenTemporary() override { return std::make_unique<HugeFile>(0); }
  bool RemoveEmptyFile(const std::string&, FileIdentity) override { return false; }
  void Rename(const std::string&, const std::string& to) override {
    throw RunError(kPathFileAccessError, to);
  }

 private:
  uint64_t size_;
};

// Record numbers up to 4,294,967,295 are held: a main user file with more records (512 GiB)
// is too large to index, and stops the run with error 7 before a record is read.
TEST(MainUserIndex, AFileOfMoreRecordsThanItCanNumberIsTooLarge) {
  for (uint64_t records : {uint64_t{1} << 32, uint64_t{1} << 40}) {
    HugeFiles files(records * 128);
    testing::FixedClock clock;
    testing::NoStopSignal stop;
    std::vector<ChangeWatcher*> none;
    WriteAhead sinks(Env{&files, &clock, &stop}, none);
    MainUserIndex index("u", sinks);
    HugeFile::reads = 0;
    try {
      index.Find(Padded("ANYONE", 31));
      ADD_FAILURE() << "no error";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number(), kOutOfMemory);
      EXPECT_EQ(error.path(), "u");
    }
    EXPECT_EQ(HugeFile::reads, 0);
  }
}

// Memory that cannot be had while the index is built stops the run with error 7, naming the
// main user file.
TEST(MainUserIndex, MemoryRunningOutWhileItIsBuiltIsError7) {
  Board board;
  board.PutMainFile({Record("A", 1), Record("B", 2)});
  board.fs.fault = [](FakeOp op, const std::string&) -> int {
    if (op == FakeOp::kRead) throw std::bad_alloc();
    return 0;
  };
  MainUserIndex index("u", board.sinks);
  try {
    index.Find(Padded("A", 31));
    ADD_FAILURE() << "no error";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), kOutOfMemory);
    EXPECT_EQ(error.path(), "u");
  }
}

}  // namespace
}  // namespace usermaint
