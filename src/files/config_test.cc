/*
 * Pins down how config.dat is split into items and how those items become the settings of a run. A
 * large table feeds short byte strings to the reader and lists the integer or text expected from
 * successive reads, up to an error where one is due. The loading tests then check that the eight
 * header items land in the right fields, that the reader is left standing at the conference paths,
 * and that errors carry the file's name. The last group reads items of several megabytes from a
 * file generated during reading, and checks both the values and the memory taken.
 */
#include "files/config.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "testing/fake_env.h"

namespace usermaint {
namespace {

using namespace std::string_literals;

// One read from the reader and what it must give.
struct Read {
  // Chooses the call: ReadInteger when true, ReadText when false. The caller decides the type, not
  // the bytes, so the same line can be read either way.
  bool integer;
  // Compared only for an integer read that succeeds.
  int16_t number;
  std::string text;
  int error;  // 0: the read succeeds
};
// Int, Text, IntError and TextError keep the table short. The error forms fill the value with 0 or
// an empty text, which is not compared when the read throws as expected.
Read Int(int16_t number) { return {true, number, "", 0}; }
Read Text(std::string text) { return {false, 0, std::move(text), 0}; }
Read IntError(int error) { return {true, 0, "", error}; }
Read TextError(int error) { return {false, 0, "", error}; }

// A case is one config.dat and the reads made on it in order by a single reader, so a later read
// also checks that the earlier one stopped at the right byte.
struct ReadCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  // A std::string because some cases hold zero bytes; those are written with the s suffix, which
  // keeps the full length. A byte 26 followed by a hex digit such as 6 or c is split into two
  // literals, as the escape would otherwise take in the digit too.
  std::string bytes;
  // May stop before the end of the bytes; what is left after the last read is then not checked.
  std::vector<Read> reads;
};

// Makes control bytes visible in failure messages. Quotes and backslashes are left as they are, so
// the result is for reading and comparing, not for turning back into bytes.
std::string Printable(const std::string& text) {
  std::string out;
  // Unsigned on purpose: where char is signed, a byte above 127 would become a negative int and
  // print as more than two hex digits.
  for (unsigned char c : text) {
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

class ConfigReadTest : public ::testing::TestWithParam<ReadCase> {};

// Works through the reads with one reader, so position carries over from item to item. For "60
// word\r\nnext\r\n" the integer read stops at the blank, the first text read gives "word" and the
// second gives "next".
TEST_P(ConfigReadTest, ReadsItemByItem) {
  const ReadCase& c = GetParam();
  testing::FakeFileSystem files;
  files.Put("config.dat", c.bytes);
  std::unique_ptr<ConfigReader> reader = OpenConfig(files);
  for (size_t i = 0; i < c.reads.size(); ++i) {
    const Read& read = c.reads[i];
    SCOPED_TRACE(::testing::Message() << "read " << i + 1 << " of \"" << Printable(c.bytes) << '"');
    try {
      if (read.integer) {
        int16_t number = reader->ReadInteger();
        // Reached only when the read returned, so an expected error that did not come is reported
        // here.
        EXPECT_EQ(read.error, 0) << "read gave " << number;
        EXPECT_EQ(number, read.number);
      } else {
        std::string text = reader->ReadText();
        EXPECT_EQ(read.error, 0) << "read gave \"" << Printable(text) << '"';
        // Both sides are made printable so that a difference in a tab, line feed or zero byte can
        // be seen in the message.
        EXPECT_EQ(Printable(text), Printable(read.text));
      }
    } catch (const RunError& e) {
      // An error that was not expected fails here as well, since its number is compared with 0.
      EXPECT_EQ(e.number(), read.error);
      EXPECT_EQ(e.path(), "config.dat");
      if (read.error == 0) ADD_FAILURE() << "unexpected error " << e.number();
    }
    if (read.error) break;  // an error ends the run
  }
}

// The groups run from separators and blanks through quotes and special bytes to integer values. A
// lone line feed separates nothing, so "1\n2\n3\n" is the single integer 123. Halves go to the
// even neighbour: 2.5 gives 2 and 3.5 gives 4. That also settles the limits, where 32767.5 would
// become 32768 and overflows with error 6, while -32768.5 becomes -32768 and fits. Running out of
// items is error 62 and a malformed number such as "5.%" is error 13.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigReadTest,
    ::testing::Values(
        // Separators.
        ReadCase{"OneItemPerLine",
                 "3\r\n60\r\nT\r\nUSERS\r\n",
                 {Int(3), Int(60), Text("T"), Text("USERS"), TextError(62)}},
        ReadCase{"TwoNumbersOnALine", "2,90\r\n", {Int(2), Int(90), IntError(62)}},
        ReadCase{"TextEndsAtAComma", "C:\\BBS\\USERS,X\r\n", {Text("C:\\BBS\\USERS"), Text("X")}},
        ReadCase{"CarriageReturnAloneEndsAnItem",
                 "5\r6\rab\rcd",
                 {Int(5), Int(6), Text("ab"), Text("cd")}},
        ReadCase{"LineFeedAfterCarriageReturnIsConsumed",
                 "5\r\n\n6\r\n",
                 {Int(5), Int(6), IntError(62)}},
        ReadCase{"IntegerEndedByTheEnd", "42", {Int(42), IntError(62)}},
        ReadCase{"TextEndedByTheEnd", "abc", {Text("abc"), TextError(62)}},
        // Blanks.
        ReadCase{"LeadingBlanksOfATextGo", "   path\r\n", {Text("path")}},
        ReadCase{"TrailingBlanksOfATextGo", "T   \r\nnext", {Text("T"), Text("next")}},
        ReadCase{"InnerBlanksOfATextStay", "a b  c  ,x", {Text("a b  c"), Text("x")}},
        ReadCase{"BlanksOnlyLineIsAnEmptyText", "   \r\nX", {Text(""), Text("X")}},
        ReadCase{"BlanksOnlyFileHasNoItem", "     ", {TextError(62)}},
        ReadCase{"BlankEndsAnIntegerAndTheWordIsTheNextItem",
                 "60 word\r\nnext\r\n",
                 {Int(60), Text("word"), Text("next")}},
        ReadCase{"BlanksThenACommaAfterAnInteger", "60   ,70", {Int(60), Int(70)}},
        ReadCase{
            "BlanksThenALineEndAfterAnInteger", "60  \r\n70\r\n", {Int(60), Int(70), IntError(62)}},
        ReadCase{"TwoNumbersSeparatedByBlanks", "60   70", {Int(60), Int(70)}},
        ReadCase{"BlanksBeforeAnInteger", "   -7,  8", {Int(-7), Int(8)}},
        ReadCase{"BlankEndsAnIntegerThenTheEnd", "60   ", {Int(60), IntError(62)}},
        // Tabs and line feeds.
        ReadCase{"LeadingTabsAndLineFeedsOfATextGo", "\t\n\tX\r\n", {Text("X")}},
        // Blanks are skipped only before the first other byte: after a tab (removed), a line
        // feed or a zero byte (both dropped) a blank is part of the text.
        ReadCase{"TabThenBlank", "\t T\r\nX", {Text(" T"), Text("X")}},
        ReadCase{"LineFeedThenBlank", "\n T\r\n", {Text(" T")}},
        ReadCase{"LineFeedCarriageReturnThenBlank", "\n\r T\r\n", {Text(" T")}},
        ReadCase{"ZeroByteThenBlank", "\0 T\r\n"s, {Text(" T")}},
        ReadCase{"TabsThenBlankBeforeAPath", "\t\t USERS.DAT\r\n", {Text(" USERS.DAT")}},
        ReadCase{"BlankTabBlank", " \t T\r\n", {Text(" T")}},
        ReadCase{"TabBlankTab", "\t \tT\r\n", {Text(" \tT")}},
        ReadCase{"ZeroByteTab", "\0\tT\r\n"s, {Text("T")}},
        ReadCase{"ZeroBytesThenBlanks", "\0\0  T  \r\n"s, {Text("  T")}},
        ReadCase{"TabThenBlanksOnly", "\t   \r\nX", {Text(""), Text("X")}},
        ReadCase{"LineFeedBlankInQuotesIsNoQuote", "\n \"T\"\r\n", {Text(" \"T\"")}},
        // An integer item ends at that blank; what follows is the next item.
        ReadCase{"TabThenBlankInAnInteger", "\t 5,7", {Int(0), Int(5), Int(7)}},
        ReadCase{"ZeroByteThenBlankInAnInteger", "\0 5\r\n"s, {Int(0), Int(5)}},
        ReadCase{"TrailingTabOfATextStays", "X\t\r\n", {Text("X\t")}},
        ReadCase{"TabInAnInteger", "\t5\r\n", {Int(5)}},
        ReadCase{"LoneLineFeedDoesNotEndAnInteger", "2\n90\r\n", {Int(290), IntError(62)}},
        ReadCase{"LoneLineFeedDoesNotEndAText", "ab\ncd\r\nX", {Text("abcd"), Text("X")}},
        ReadCase{"LineFeedsAloneMakeOneItem", "1\n2\n3\n", {Int(123), IntError(62)}},
        ReadCase{"CarriageReturnRightAfterALineFeedIsDropped",
                 "ab\n\rcd\r\nX",
                 {Text("abcd"), Text("X")}},
        ReadCase{"CarriageReturnRightAfterALineFeedInAnInteger",
                 "1\n\r2\r\n3",
                 {Int(12), Int(3), IntError(62)}},
        // Quotes.
        ReadCase{"QuotedTextKeepsCommasAndBlanks",
                 "\"  C:\\a,b \"\r\nnext\r\n",
                 {Text("  C:\\a,b "), Text("next")}},
        ReadCase{"QuotedT", "\"T\"\r\n", {Text("T"), TextError(62)}},
        ReadCase{"LowerCaseTStays", "t\r\n", {Text("t")}},
        ReadCase{
            "QuotedTextKeepsLineEnds", "\"a\r\nb\nc\r\"\r\nX", {Text("a\r\nb\nc\r"), Text("X")}},
        ReadCase{"BlanksBeforeTheOpeningQuote", "   \"a\"", {Text("a"), TextError(62)}},
        ReadCase{"QuoteThenBlanksThenAComma", "\"a\"   ,b", {Text("a"), Text("b")}},
        ReadCase{"QuoteThenBlanksThenALineEnd", "\"a\"  \r\nb", {Text("a"), Text("b")}},
        ReadCase{"QuoteThenAWord", "\"a\"b,c", {Text("a"), Text("b"), Text("c")}},
        ReadCase{"QuoteThenBlanksThenAWord", "\"a\"  b", {Text("a"), Text("b")}},
        ReadCase{"EmptyQuotes", "\"\",x", {Text(""), Text("x")}},
        ReadCase{"UnclosedQuoteRunsToTheEnd", "\"abc,d\r\n", {Text("abc,d\r\n"), TextError(62)}},
        ReadCase{"QuoteInsideAnUnquotedText", "ab\"c,d", {Text("ab\"c"), Text("d")}},
        ReadCase{"QuoteMeansNothingInAnInteger", "\"5\",7", {Int(0), Int(7)}},
        // Zero bytes and byte 26.
        ReadCase{"ZeroBytesDroppedFromAnInteger", "1\0"s + "2\r\n", {Int(12)}},
        ReadCase{"ZeroBytesDroppedFromAText", "a\0b\0\r\n"s, {Text("ab")}},
        ReadCase{"ZeroBytesDroppedFromAQuotedText", "\"a\0b\",c"s, {Text("ab"), Text("c")}},
        ReadCase{"ZeroByteLineIsAnItem", "\0\0\r\n5"s, {Int(0), Int(5)}},
        ReadCase{"ByteTwentySixEndsTheFile",
                 "5\r\n\x1a"
                 "6\r\n",
                 {Int(5), IntError(62)}},
        ReadCase{"ByteTwentySixEndsAText",
                 "ab\x1a"
                 "cd\r\nef",
                 {Text("ab"), TextError(62)}},
        ReadCase{"ByteTwentySixEndsAnInteger",
                 "12\x1a"
                 "3",
                 {Int(12), IntError(62)}},
        ReadCase{"ByteTwentySixEndsAQuotedText",
                 "\"ab\x1a"
                 "cd\"",
                 {Text("ab"), TextError(62)}},
        ReadCase{"ByteTwentySixFirst",
                 "\x1a"
                 "5",
                 {IntError(62)}},
        // Empty items.
        ReadCase{"EmptyLineIsAnIntegerZero", "\r\n5\r\n", {Int(0), Int(5), IntError(62)}},
        ReadCase{"EmptyLineIsAnEmptyText", "\r\nX", {Text(""), Text("X")}},
        ReadCase{"EmptyItemsBetweenCommas", ",,", {Int(0), Int(0), IntError(62)}},
        ReadCase{"EmptyFile", "", {IntError(62)}},
        ReadCase{"EmptyFileForAText", "", {TextError(62)}},
        // Integer values.
        ReadCase{"HalvesGoToEven",
                 "2.5,3.5,-2.5,0.5,1.5\r\n",
                 {Int(2), Int(4), Int(-2), Int(0), Int(2)}},
        ReadCase{"LettersReadAsZero", "abc\r\nT\r\n", {Int(0), Int(0)}},
        ReadCase{"NumberThenLetters", "12abc,1", {Int(12), Int(1)}},
        ReadCase{"Limits", "32767,-32768", {Int(32767), Int(-32768)}},
        ReadCase{
            "OtherForms", "&H10,&17,1E2,  -7,1D1", {Int(16), Int(15), Int(100), Int(-7), Int(10)}},
        ReadCase{"TypeMarks", "5%,6&,7!", {Int(5), Int(6), Int(7)}},
        ReadCase{"TooLarge", "99999\r\n", {IntError(6)}},
        ReadCase{"JustAboveTheRange", "32768", {IntError(6)}},
        ReadCase{"JustBelowTheRange", "-32769", {IntError(6)}},
        ReadCase{"HalfAboveTheRange", "32767.5", {IntError(6)}},
        ReadCase{"HalfAtTheBottomIsEven", "-32768.5", {Int(-32768)}},
        ReadCase{"TypeMismatch", "5.%\r\n", {IntError(13)}},
        ReadCase{"TypeMismatchPercentOutOfRange", "40000%", {IntError(13)}},
        // Integer items are rounded on their exact value.
        ReadCase{"ExactValues",
                 "2.50000000000000000001,0.50000000000000001,1.4999999999999999999,"
                 "32767.49999999999999999,-32768.50000000000000000",
                 {Int(3), Int(1), Int(1), Int(32767), Int(-32768)}},
        ReadCase{"JustAboveTheRangeWithManyDigits", "32767.50000000000000001", {IntError(6)}},
        // A text item may be read from an integer line and the other way round.
        ReadCase{"NumberAsText", "  60  \r\n", {Text("60")}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// The reader is handed back through the second argument because LoadConfig takes only the header
// items; a test can go on reading the conference paths from it.
RunConfig LoadFrom(testing::FakeFileSystem& files, std::unique_ptr<ConfigReader>& reader) {
  reader = OpenConfig(files);
  return LoadConfig(*reader);
}

// Gives the error number of a load, or 0 when it succeeds. The path is written only on an error,
// so after a success the caller's string still holds its old value.
int LoadError(const std::string& bytes, std::string* path = nullptr) {
  testing::FakeFileSystem files;
  files.Put("config.dat", bytes);
  std::unique_ptr<ConfigReader> reader;
  try {
    LoadFrom(files, reader);
  } catch (const RunError& e) {
    if (path) *path = e.path();
    return e.number();
  }
  return 0;
}

// The blanks after T and before the user path must be gone, since they are outside quotes. The
// quoted "CONF,2" keeps its comma and is one path, not two.
TEST(LoadConfigTest, ReadsTheEightHeaderItemsAndStandsAfterThem) {
  testing::FakeFileSystem files;
  files.Put(
      "config.dat",
      "2\r\n60\r\n100\r\n10\r\nT  \r\n30\r\n20\r\n  C:\\BBS\\USERS\r\nCONF1\r\n\"CONF,2\"\r\n");
  std::unique_ptr<ConfigReader> reader;
  RunConfig config = LoadFrom(files, reader);
  EXPECT_EQ(config.conference_count, 2);
  EXPECT_EQ(config.max_idle_days, 60);
  EXPECT_EQ(config.upper_level, 100);
  EXPECT_EQ(config.lower_level, 10);
  EXPECT_EQ(config.log_switch, "T");
  EXPECT_EQ(config.level_days, 30);
  EXPECT_EQ(config.expired_level, 20);
  EXPECT_EQ(config.user_file, "C:\\BBS\\USERS");
  // Continues on the same reader: LoadConfig must not have taken anything beyond the eighth item.
  EXPECT_EQ(reader->ReadText(), "CONF1");
  EXPECT_EQ(reader->ReadText(), "CONF,2");
  try {
    // The line end after the second path closes that item and does not start an empty third one,
    // so this read finds the end of the file.
    reader->ReadText();
    ADD_FAILURE() << "a third path was read";
  } catch (const RunError& e) {
    EXPECT_EQ(e.number(), kInputPastEnd);
  }
}

// Commas separate as well as line ends do, and loading puts no limit of its own on a value: a
// count of -1 and a level of -32768 pass through unchanged.
TEST(LoadConfigTest, ItemsOnOneLineAndNegativeValuesAreTakenAsTheyAre) {
  testing::FakeFileSystem files;
  files.Put("config.dat", "-1,0,-5,7,F,0,-32768,\r\n");
  std::unique_ptr<ConfigReader> reader;
  RunConfig config = LoadFrom(files, reader);
  EXPECT_EQ(config.conference_count, -1);
  EXPECT_EQ(config.max_idle_days, 0);
  EXPECT_EQ(config.upper_level, -5);
  EXPECT_EQ(config.lower_level, 7);
  EXPECT_EQ(config.log_switch, "F");
  EXPECT_EQ(config.level_days, 0);
  EXPECT_EQ(config.expired_level, -32768);
  EXPECT_EQ(config.user_file, "");  // the empty item after the last comma
}

// An empty line is an item in its own right and not skipped. The first integer is therefore 0, the
// intended count of 1 lands in max_idle_days, and so on down to "20" as the user file, with USERS
// left unread. None of this is an error, because each shifted item can still be read as the type
// wanted.
TEST(LoadConfigTest, AnEmptyFirstLineShiftsEveryItem) {
  testing::FakeFileSystem files;
  files.Put("config.dat", "\r\n1\r\n60\r\n100\r\n10\r\nT\r\n30\r\n20\r\nUSERS\r\n");
  std::unique_ptr<ConfigReader> reader;
  RunConfig config = LoadFrom(files, reader);
  EXPECT_EQ(config.conference_count, 0);
  EXPECT_EQ(config.max_idle_days, 1);
  EXPECT_EQ(config.upper_level, 60);
  EXPECT_EQ(config.lower_level, 100);
  // The lower level's digits, taken as a text because the fifth item is read as one.
  EXPECT_EQ(config.log_switch, "10");
  EXPECT_EQ(config.level_days, 0);  // "T" as a number
  EXPECT_EQ(config.expired_level, 30);
  EXPECT_EQ(config.user_file, "20");
}

// Covers several ways to come up short of eight items, all with the same error: a file of seven,
// an empty one, one cut by byte 26, and one whose lines are not separated by carriage returns.
TEST(LoadConfigTest, SevenItemsAreInputPastEnd) {
  std::string path;
  EXPECT_EQ(LoadError("0\r\n60\r\n100\r\n10\r\nT\r\n30\r\n20\r\n", &path), kInputPastEnd);
  EXPECT_EQ(path, "config.dat");
  EXPECT_EQ(LoadError(""), kInputPastEnd);
  // Byte 26 ends the file, so the USERS after it is not seen and the eighth item is missing.
  EXPECT_EQ(LoadError("0\r\n60\r\n100\r\n10\r\nT\r\n30\r\n20\r\n\x1aUSERS\r\n"), kInputPastEnd);
  // Line feeds alone do not separate: these eight lines are one item.
  EXPECT_EQ(LoadError("0\n0\n1\n0\nT\n0\n0\nU\n"), kInputPastEnd);
  // The end of the file closes the last item as a line end would, so eight items without a final
  // line end are enough.
  EXPECT_EQ(LoadError("0\r\n60\r\n100\r\n10\r\nT\r\n30\r\n20\r\nUSERS"), 0);
}

// A bad value stops the load where it stands: 99999 in the second item is out of range, and "1.5%"
// in the fourth puts an integer mark on a number with a fraction, which is a type mismatch.
TEST(LoadConfigTest, AnIntegerOutOfRangeIsOverflowInConfigDat) {
  std::string path;
  EXPECT_EQ(LoadError("0\r\n99999\r\n100\r\n10\r\nT\r\n30\r\n20\r\nUSERS\r\n", &path), kOverflow);
  EXPECT_EQ(path, "config.dat");
  EXPECT_EQ(LoadError("0\r\n60\r\n100\r\n1.5%\r\nT\r\n30\r\n20\r\nUSERS\r\n", &path),
            kTypeMismatch);
  EXPECT_EQ(path, "config.dat");
}

// The error comes from opening the file, before any item is asked for.
TEST(LoadConfigTest, MissingFileIsFileNotFound) {
  testing::FakeFileSystem files;
  try {
    OpenConfig(files);
    ADD_FAILURE() << "opened a missing file";
  } catch (const RunError& e) {
    EXPECT_EQ(e.number(), kFileNotFound);
    EXPECT_EQ(e.path(), "config.dat");
  }
}

// The fault fails reads only, so opening must succeed and the error must come out of the first
// ReadInteger with the file's name attached. OpenConfig stands outside the try block, so an error
// from it would fail the test.
TEST(LoadConfigTest, AReadFailureNamesConfigDat) {
  testing::FakeFileSystem files;
  files.Put("config.dat", "1\r\n2\r\n");
  files.fault = [](testing::FakeOp op, const std::string&) {
    return op == testing::FakeOp::kRead ? kDeviceIoError : 0;
  };
  std::unique_ptr<ConfigReader> reader = OpenConfig(files);
  try {
    reader->ReadInteger();
    ADD_FAILURE() << "the read did not fail";
  } catch (const RunError& e) {
    EXPECT_EQ(e.number(), kDeviceIoError);
    EXPECT_EQ(e.path(), "config.dat");
  }
}

// A file of head + `count` copies of `fill` + tail, made as it is read, which also notes the
// most heap memory in use at any read.
class GeneratedFile : public FileHandle {
 public:
  // The peak pointer is kept, not copied from, so the variable behind it must outlive this file.
  GeneratedFile(std::string head, char fill, uint64_t count, std::string tail, size_t* peak)
      : head_(std::move(head)), fill_(fill), count_(count), tail_(std::move(tail)), peak_(peak) {}

  // Computed from the three parts; the filled middle is never held in memory, which would spoil
  // the measurement.
  uint64_t Size() override { return head_.size() + count_ + tail_.size(); }
  // Fills the buffer byte by byte from head, fill or tail, depending on where the offset falls,
  // and returns fewer than n bytes only at the end. With a head of 2 bytes and a count of 5,
  // offsets 0 and 1 come from the head, 2 to 6 are the fill character and 7 is the first byte of
  // the tail. Memory is sampled on entry, so what the reader holds between two reads is seen by
  // the second.
  size_t ReadAt(uint64_t offset, char* buffer, size_t n) override {
    *peak_ = std::max(*peak_, HeapInUse());
    size_t got = 0;
    while (got < n && offset + got < Size()) {
      uint64_t at = offset + got;
      if (at < head_.size())
        buffer[got] = head_[at];
      else if (at < head_.size() + count_)
        buffer[got] = fill_;
      else
        buffer[got] = tail_[at - head_.size() - count_];
      ++got;
    }
    return got;
  }
  // Reading a configuration has no need to write, so the calls that would change the file throw,
  // and a reader that used one would fail its test.
  void WriteAt(uint64_t, const char*, size_t) override { throw RunError(kPathFileAccessError, ""); }
  uint64_t WriteLimit() override { return UINT64_MAX; }
  void Append(const char*, size_t) override { throw RunError(kPathFileAccessError, ""); }
  void Truncate(uint64_t) override { throw RunError(kPathFileAccessError, ""); }
  void Sync() override {}
  void SyncData() override {}
  void Close() override {}
  // Reports the lock as taken at once; nothing else can hold this file.
  FileLockResult Lock(LockUse, unsigned) override { return {.taken = true, .holder = {}}; }
  void Unlock() override {}
  void RestrictToOwner() override {}
  FileIdentity Identity() override { return {}; }
  bool Created() override { return false; }
  FileOwnership Ownership() override { return {}; }
  // Never written: one stamp for good.
  std::optional<FileStamp> Stamp() override { return FileStamp{Size(), 0, 0, 0}; }

  // 0 where the C library does not say (Windows): the memory is then not measured.
  static size_t HeapInUse() {
#ifdef __GLIBC__
    // The sum takes in both blocks from the ordinary heap and those mapped separately. Large
    // buffers are usually mapped, so counting uordblks alone could miss just the growth being
    // looked for.
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    return 0;
#endif
  }

 private:
  std::string head_;
  char fill_;
  uint64_t count_;
  std::string tail_;
  // Not owned. Points to the counter of the test fixture, which keeps its value after the reader
  // and this file are gone.
  size_t* peak_;
};

// 6 MiB, or 6291456 bytes.
constexpr uint64_t kHuge = 6 << 20;  // several times the longest text kept

// Supplies readers over generated files and one memory peak for the whole test. A test that makes
// several readers adds them all to the same peak, so its limit must hold for the readers together.
class HugeItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Memory is measured only where the allocator reports what it holds (not under the
    // address sanitizer, which keeps its own books).
    size_t before = GeneratedFile::HeapInUse();
    // A trial allocation of 8 MiB. If the reported use does not rise by at least 4 MiB, the
    // numbers do not follow allocations and the memory limits are left unchecked.
    probe_.assign(8 << 20, 1);
    measurable_ = GeneratedFile::HeapInUse() >= before + (4 << 20);
    probe_.clear();
    // Clearing alone would keep the capacity. The probe has to give its memory back before the
    // baseline is taken, or its 8 MiB would hide growth in the reader.
    probe_.shrink_to_fit();
    baseline_ = GeneratedFile::HeapInUse();
    // Starting from the baseline makes the growth 0 until a read sees more memory in use.
    peak_ = baseline_;
  }

  // The generated file belongs to the reader returned, but reports into this fixture's peak, so
  // the reader must not be used after the fixture is gone.
  ConfigReader Reader(std::string head, char fill, uint64_t count, std::string tail) {
    return ConfigReader(
        std::make_unique<GeneratedFile>(std::move(head), fill, count, std::move(tail), &peak_));
  }

  // The memory the reader took at any of its reads beyond what was in use at the start.
  void ExpectGrowthBelow(size_t limit) const {
    // Where memory cannot be measured the limit counts as met, and the test still checks the
    // values.
    if (!measurable_) return;
    // Both numbers are unsigned, so the subtraction is made only when the peak is the larger one.
    size_t growth = peak_ > baseline_ ? peak_ - baseline_ : 0;
    EXPECT_LT(growth, limit);
  }

  std::vector<char> probe_;
  bool measurable_ = false;
  size_t baseline_ = 0;
  size_t peak_ = 0;
};

// The two leading blanks go first, then the text is filled with x up to the limit. The "yz" at its
// end lies beyond the limit and is dropped, yet the reader must run on to the line end, or the
// next read would start in the middle of this item.
TEST_F(HugeItemTest, AHugeTextIsCutAndTheNextItemFollows) {
  ConfigReader reader = Reader("  ", 'x', kHuge, "yz  \r\nnext\r\n");
  std::string text = reader.ReadText();
  EXPECT_EQ(text.size(), ConfigReader::kMaxTextItem);
  EXPECT_EQ(text.find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(reader.ReadText(), "next");
  ExpectGrowthBelow(3 * ConfigReader::kMaxTextItem);
}

// The same cut inside quotes, where the early comma is part of the text. After the limit the
// reader still has to find the closing quote and pass over the blank and comma behind it, so that
// 7 is the next item.
TEST_F(HugeItemTest, AHugeQuotedTextIsCutAndTheNextItemFollows) {
  ConfigReader reader = Reader("\"a,", 'x', kHuge, "\" ,7\r\n");
  std::string text = reader.ReadText();
  ASSERT_EQ(text.size(), ConfigReader::kMaxTextItem);
  EXPECT_EQ(text.substr(0, 3), "a,x");
  // The search starts at index 2, past the "a," that came before the filling.
  EXPECT_EQ(text.find_first_not_of('x', 2), std::string::npos);
  EXPECT_EQ(reader.ReadInteger(), 7);
  ExpectGrowthBelow(3 * ConfigReader::kMaxTextItem);
}

// The first line feed ends the skipping of leading blanks, so the blanks after it count as text
// until the line end shows that they were trailing.
TEST_F(HugeItemTest, AHugeTextOfLineFeedsAndBlanksIsEmpty) {
  // Line feeds are dropped as they come; the blanks kept are all trailing.
  ConfigReader reader = Reader("\n", ' ', kHuge, "\r\nnext");
  EXPECT_EQ(reader.ReadText(), "");
  EXPECT_EQ(reader.ReadText(), "next");
  ExpectGrowthBelow(3 * ConfigReader::kMaxTextItem);
}

// An item longer than the longest text kept is given as its first kMaxTextItem bytes of
// what it reads as, so it decides as the whole item would: blanks inside it are not
// trailing, leading tabs and trailing blanks beyond the limit still go.
TEST_F(HugeItemTest, ALongItemReadsAsTheWholeItemWould) {
  constexpr uint64_t kMax = ConfigReader::kMaxTextItem;
  struct Case {
    const char* name;
    std::string head;
    char fill;
    uint64_t count;
    std::string tail;
    // Only the beginning is compared, since the full text may be as long as the limit; size covers
    // the rest.
    std::string start;  // what the text begins with
    uint64_t size;      // its size
  };
  // Two cases sit on either side of the limit. "T", kMax - 2 blanks and "X" make exactly kMax
  // bytes, so the whole item fits. With kMax - 1 blanks the X is byte kMax + 1 and is cut off, but
  // the blanks before it were inside the item and must stay. In the cases with leading tabs, line
  // feeds or zero bytes, twice the limit is dropped without using up any of it, and the 9-byte
  // path comes through whole.
  const Case cases[] = {
      {"PathBlanksLetter", "USERS.DAT", ' ', kMax, "X\r\nnext\r\n", "USERS.DAT   ", kMax},
      {"SwitchBlanksLetter", "T", ' ', kMax, "t\r\nnext\r\n", "T   ", kMax},
      {"SwitchBlanksJustOverTheLimit", "T", ' ', kMax - 1, "X\r\nnext\r\n", "T ", kMax},
      {"SwitchBlanksUpToTheLimit", "T", ' ', kMax - 2, "X\r\nnext\r\n", "T ", kMax},
      {"SwitchThenTrailingBlanks", "T", ' ', 2 * kMax, "\r\nnext\r\n", "T", 1},
      {"LeadingTabsThenPath", "", '\t', 2 * kMax, "USERS.DAT  \r\nnext\r\n", "USERS.DAT", 9},
      {"LineFeedsThenPath", "", '\n', 2 * kMax, "USERS.DAT  \r\nnext\r\n", "USERS.DAT", 9},
      {"ZeroBytesThenPath", "", '\0', 2 * kMax, "USERS.DAT  \r\nnext\r\n", "USERS.DAT", 9},
      {"TabBlanksThenPath", "\t", ' ', 2 * kMax, "U\r\nnext\r\n", " ", kMax},
      {"ExactlyTheLimit", "", 'x', kMax, "  \r\nnext\r\n", "xx", kMax},
      {"QuotedBlanks", "\"T", ' ', kMax, "\"\r\nnext\r\n", "T ", kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigReader reader = Reader(c.head, c.fill, c.count, c.tail);
    std::string text = reader.ReadText();
    EXPECT_EQ(text.size(), c.size);
    EXPECT_EQ(text.substr(0, c.start.size()), c.start);
    // A cut text ending in blanks must not be trimmed after the cut. "T" and its blanks would
    // shrink to a plain "T" and turn logging on, although the item as a whole reads differently.
    if (c.size == kMax) {
      EXPECT_NE(text, "T");
      EXPECT_NE(text, "USERS.DAT");
    }
    // Shows that the part beyond the limit was consumed with its item.
    EXPECT_EQ(reader.ReadText(), "next");
    ExpectGrowthBelow(3 * kMax);
  }
}

// The deciding digit can lie millions of places in. 2.5 followed by 10 MiB of zeros and a 1 is
// just above the half and gives 3, where a reader that stopped early would see a tie and give 2.
// Growth must stay under 1 MiB, so the digits cannot simply be stored.
TEST_F(HugeItemTest, AHugeIntegerIsReadExactly) {
  constexpr uint64_t kTen = 10 << 20;
  ConfigReader reader = Reader("2.5", '0', kTen, "1\r\n7,");
  EXPECT_EQ(reader.ReadInteger(), 3);
  EXPECT_EQ(reader.ReadInteger(), 7);
  // Zeros to the end leave an exact tie, which goes to the even -32768 and stays in range. Any
  // nonzero digit among them would have made it an overflow.
  ConfigReader halves = Reader("-32768.5", '0', kTen, "\r\n0.4");
  EXPECT_EQ(halves.ReadInteger(), -32768);
  EXPECT_EQ(halves.ReadInteger(), 0);
  // 32767.4 followed by nines stays below the half however long it runs, so it rounds down and
  // does not overflow.
  ConfigReader nines = Reader("32767.4", '9', kTen, "\r\n");
  EXPECT_EQ(nines.ReadInteger(), 32767);
  ExpectGrowthBelow(size_t{1} << 20);
}

// A 1 followed by over six million nines is far out of range. It must end in the ordinary overflow
// error naming config.dat, not in a wrapped value, and without the digits being kept.
TEST_F(HugeItemTest, AHugeIntegerOfDigitsIsOverflow) {
  ConfigReader reader = Reader("1", '9', kHuge, "\r\n5\r\n");
  try {
    reader.ReadInteger();
    ADD_FAILURE() << "no overflow";
  } catch (const RunError& e) {
    EXPECT_EQ(e.number(), kOverflow);
    EXPECT_EQ(e.path(), "config.dat");
  }
  ExpectGrowthBelow(size_t{1} << 20);
}

// Leading zeros add nothing to the value however many there are. What remains is -12.5, a tie that
// goes to the even -12, and 33 shows that the item was read to its line end.
TEST_F(HugeItemTest, AHugeIntegerOfLeadingZerosReadsItsValue) {
  ConfigReader reader = Reader("-", '0', kHuge, "12.5\r\n33\r\n");
  EXPECT_EQ(reader.ReadInteger(), -12);
  EXPECT_EQ(reader.ReadInteger(), 33);
  ExpectGrowthBelow(size_t{1} << 20);
}

// The number ends at the first Q, but the item runs on to the comma. The letters have to be passed
// over without being stored, and 8 is then the next item.
TEST_F(HugeItemTest, AHugeIntegerEndingInLettersReadsItsNumber) {
  ConfigReader reader = Reader("42", 'Q', kHuge, ",8");
  EXPECT_EQ(reader.ReadInteger(), 42);
  EXPECT_EQ(reader.ReadInteger(), 8);
  ExpectGrowthBelow(size_t{1} << 20);
}

}  // namespace
}  // namespace usermaint
