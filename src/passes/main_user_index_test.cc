#include "passes/main_user_index.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "testing/board_bytes.h"
#include "testing/fake_env.h"

namespace usermaint {
namespace {

using testing::FakeOp;
using testing::Padded;

// Files in memory and a run's context over them, whose main user file is set by each test.
struct Board {
  testing::FakeFileSystem fs;
  testing::FixedClock clock;
  testing::NoStopSignal stop;
  RunContext ctx{Env{&fs, &clock, &stop}};

  // Makes the records, back to back, the main user file.
  void PutMainFile(const std::vector<std::string>& records) {
    std::string file;
    for (const std::string& r : records) file += r;
    fs.Put("u", file);
    ctx.config.user_file = "u";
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
  MainUserIndex index(board.ctx);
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

// Names that differ only late, only in case, or only by a byte the padding could hide.
TEST(MainUserIndex, NamesMatchOnlyByteForByte) {
  Board board;
  const std::vector<std::string> names = {
      Padded("JOHN SMITH", 31),       Padded("john smith", 31),
      Padded("JOHN SMITH", 30) + "X", std::string(1, '\0') + Padded("", 30),
      std::string(31, '\0'),          Padded("", 31),
      std::string(31, '\xFF')};
  std::string file;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string r = Record("", static_cast<int>(i));
    r.replace(0, 31, names[i]);
    file += r;
  }
  board.fs.Put("u", file);
  board.ctx.config.user_file = "u";
  MainUserIndex index(board.ctx);
  for (size_t i = 0; i < names.size(); ++i) {
    std::optional<MainUserIndex::Match> match = index.Find(names[i]);
    ASSERT_TRUE(match) << i;
    EXPECT_EQ(match->record, static_cast<int64_t>(i + 1));
  }
  EXPECT_FALSE(index.Find(Padded("JOHN SMITH", 30) + "Y"));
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
  MainUserIndex index(board.ctx);
  const std::string target = Record("X", 9);
  for (size_t i = 0; i < texts.size(); ++i) {
    std::optional<MainUserIndex::Match> match = index.Find(Padded("USER " + std::to_string(i), 31));
    ASSERT_TRUE(match) << i;
    EXPECT_EQ(CarriedBy(*match, target), Carried(target, records[i])) << i;
  }
}

// A record holds the carried fields exactly when carrying them in would leave it as it is:
// one byte changed in any of them, a trailing blank included, makes the difference; a byte
// elsewhere does not.
TEST(MainUserIndex, TellsWhetherARecordAlreadyHoldsTheCarriedFields) {
  const std::vector<std::pair<std::string, std::string>> texts = {
      {std::string(15, ' '), std::string(24, ' ')},
      {Padded("PASS", 15), Padded("PORTLAND, OR", 24)},
      {std::string(15, 'X'), std::string(24, '\xFF')},
      {std::string(15, '\0'), " " + std::string(23, 'z')},
  };
  const std::vector<std::string> records = UsersWithTexts(texts);
  Board board;
  board.PutMainFile(records);
  MainUserIndex index(board.ctx);
  const std::string target = Record("X", 9);
  for (size_t i = 0; i < texts.size(); ++i) {
    std::optional<MainUserIndex::Match> match = index.Find(Padded("USER " + std::to_string(i), 31));
    ASSERT_TRUE(match) << i;
    const std::string holding = Carried(target, records[i]);
    EXPECT_TRUE(match->CarriedIn(AsRecord(holding))) << i;
    for (size_t at = 0; at < 128; ++at) {
      std::string changed = holding;
      changed[at] = static_cast<char>(changed[at] == ' ' ? '\0' : ' ');
      EXPECT_EQ(match->CarriedIn(AsRecord(changed)), CarriedBy(*match, changed) == changed)
          << i << " byte " << at;
    }
  }
}

// Two names that the table cannot tell apart, found among made-up names: each still finds
// its own record and fields, by its name in full.
TEST(MainUserIndex, NamesTheTableHoldsAlikeAreToldApartByTheirNames) {
  std::unordered_map<uint64_t, std::string> by_key;
  std::string first, second;
  for (int i = 0; second.empty(); ++i) {
    std::string name = Padded("USER " + std::to_string(i), 31);
    auto [held, fresh] = by_key.emplace(MainUserIndex::TableKey(name, 3), name);
    if (!fresh) {
      first = held->second;
      second = name;
    }
  }
  std::vector<std::string> records = {Record("", 1), Record("", 2), Record("", 3)};
  records[0].replace(0, 31, first);
  records[1].replace(0, 31, second);
  records[2].replace(0, 31, second);
  Board board;
  board.PutMainFile(records);
  MainUserIndex index(board.ctx);
  const std::string target = Record("X", 9);
  for (auto [name, record] : {std::pair<std::string, int64_t>{first, 1}, {second, 2}}) {
    std::optional<MainUserIndex::Match> match = index.Find(name);
    ASSERT_TRUE(match) << name;
    EXPECT_EQ(match->record, record) << name;
    EXPECT_EQ(CarriedBy(*match, target), Carried(target, records[record - 1])) << name;
  }
  EXPECT_EQ(index.NameCount(), 2);
}

// A partial last record counts as a record when the file's length rounds up to it; its
// missing bytes read as zero bytes.
TEST(MainUserIndex, APartialLastRecordReadsAsZeroFilled) {
  Board board;
  std::string last = Record("TAIL", 3);
  board.fs.Put("u", Record("HEAD", 1) + last.substr(0, 100));
  board.ctx.config.user_file = "u";
  MainUserIndex index(board.ctx);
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
    board.ctx.config.user_file = "u";
    MainUserIndex index(board.ctx);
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
  board.ctx.config.user_file = "u";
  MainUserIndex index(board.ctx);
  EXPECT_EQ(opens, 0);
  index.Find(Padded("B", 31));
  index.RecordCount();
  index.Find(Padded("C", 31));
  EXPECT_EQ(opens, 1);
}

// Many names, many repeats and many misses, against a plain map of first records.
TEST(MainUserIndex, AgreesWithAPlainMapOnALargeFile) {
  std::mt19937 random(13);
  std::vector<std::string> pool;
  for (int i = 0; i < 3000; ++i) {
    std::string name(31, ' ');
    int length = 1 + static_cast<int>(random() % 31);
    for (int j = 0; j < length; ++j) name[j] = static_cast<char>("AB\0 \xFFz"[random() % 6]);
    pool.push_back(name);
  }
  std::map<std::string, int64_t> first;
  std::vector<std::string> records;
  for (int m = 1; m <= 20000; ++m) {
    std::string r = Record("", m);
    r.replace(0, 31, pool[random() % 2000]);  // the last 1000 of the pool are never stored
    first.try_emplace(r.substr(0, 31), m);
    records.push_back(r);
  }
  Board board;
  board.PutMainFile(records);
  MainUserIndex index(board.ctx);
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

// The look-ahead hints touch the index without changing it: searches interleaved with them,
// before and after the index is built, with names found, missing and not at hand, find what
// they find without them.
TEST(MainUserIndex, LookAheadHintsChangeNothing) {
  std::string file;
  std::vector<std::string> names;
  for (int m = 1; m <= 300; ++m) {
    names.push_back(Padded("USER " + std::to_string(m % 120), 31));
    std::string r = Record("", m);
    r.replace(0, 31, names.back());
    file += r;
  }
  Board board;
  board.fs.Put("u", file);
  board.ctx.config.user_file = "u";
  MainUserIndex index(board.ctx);
  MainUserIndex plain(board.ctx);
  MainUserIndex::Lookahead ahead(index);
  ahead.Next(names[0]);  // before the index is built: nothing to fetch
  const std::string target = Record("X", 4);
  for (size_t i = 0; i < 400; ++i) {
    std::string far = i % 7 == 0   ? std::string()
                      : i % 5 == 0 ? Padded("NOBODY", 31)
                                   : names[(i * 13) % names.size()];
    ahead.Next(far);
    const std::string& name = i % 9 == 0 ? Padded("MISSING", 31) : names[i % names.size()];
    std::optional<MainUserIndex::Match> hinted = index.Find(name);
    std::optional<MainUserIndex::Match> found = plain.Find(name);
    ASSERT_EQ(hinted.has_value(), found.has_value()) << i;
    if (!found) continue;
    EXPECT_EQ(hinted->record, found->record);
    EXPECT_EQ(CarriedBy(*hinted, target), CarriedBy(*found, target));
  }
  EXPECT_EQ(index.NameCount(), 120);
}

}  // namespace
}  // namespace usermaint
