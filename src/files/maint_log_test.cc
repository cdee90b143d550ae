/*
 * Checks the entry labels and the exact bytes a run's lines leave in maint.log. The append tests
 * set up a FakeFileSystem, open the log in it, write lines and compare the whole file, so a byte
 * lost, moved or left over fails as surely as a missing line.
 */
#include "files/maint_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/fake_env.h"

namespace usermaint {
namespace {

using testing::FakeFileSystem;

// LogLabel adds two spaces below 10, one below 100 and none from there on; the further space comes
// from NumberText. So 999 gives " 999:", while 1000 keeps that space and takes one place more.
TEST(LogLabel, RightAlignsTheNumberInFourPlacesThenAColon) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {1, "   1:"},       {9, "   9:"},       {10, "  10:"},      {12, "  12:"},
      {99, "  99:"},      {100, " 100:"},     {999, " 999:"},     {1000, " 1000:"},
      {32767, " 32767:"}, {32768, " 32768:"}, {40000, " 40000:"},
  };
  for (const auto& [p, label] : cases) EXPECT_EQ(LogLabel(p), label) << p;
}

struct AppendCase {
  const char* what;
  std::string before;
  std::string after;  // once the lines "AB" and "CDEF" are written
};

// The block is 10 bytes, and a 200-byte log is searched from byte 200 - 128 = 72, so a mark at 72
// counts and one at 71 does not. With the mark at 195, "AB" fills bytes 195 to 198 and "CDEF" runs
// past the old end, as the file has not grown since Open.
TEST(MaintLogAppend, StartsAtTheFirstEndOfFileMarkAmongTheLast128BytesAndNeverShortens) {
  const std::string block = "AB\r\nCDEF\r\n";
  const std::string text200(200, 't');
  // Marks replace characters, so lengths and offsets stay as they were; `text` is a copy, which
  // leaves text200 without marks.
  auto with_marks = [](std::string text, std::vector<size_t> at) {
    for (size_t i : at) text[i] = '\x1A';
    return text;
  };
  const std::vector<AppendCase> cases = {
      {"no file yet", "", block},
      {"no mark", "old\r\n", "old\r\n" + block},
      {"mark as the last byte", "old\r\n\x1A", "old\r\n" + block},
      {"mark alone", "\x1A", block},
      {"mark followed by more text than the block", with_marks(text200, {150}),
       text200.substr(0, 150) + block + text200.substr(160)},
      {"mark followed by less text than the block", with_marks(text200, {195}),
       text200.substr(0, 195) + block},
      {"the first of two marks", with_marks(text200, {100, 150}),
       text200.substr(0, 100) + block + with_marks(text200, {150}).substr(110)},
      {"mark exactly 128 bytes from the end", with_marks(text200, {72}),
       text200.substr(0, 72) + block + text200.substr(82)},
      {"mark 129 bytes from the end is ignored", with_marks(text200, {71}),
       with_marks(text200, {71}) + block},
      {"an early mark is ignored, a late one used", with_marks(text200, {10, 190}),
       with_marks(text200, {10}).substr(0, 190) + block},
      {"a mark early in a long log is ignored", with_marks(std::string(300, 'u'), {10}),
       with_marks(std::string(300, 'u'), {10}) + block},
      {"a short log with a mark at its start", with_marks(std::string(50, 'v'), {0}),
       block + std::string(40, 'v')},
  };
  for (const AppendCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFileSystem fs;
    if (!c.before.empty()) fs.Put("maint.log", c.before);
    std::unique_ptr<MaintLog> log = MaintLog::Open(fs);
    log->WriteLine("AB");
    log->WriteLine("CDEF");
    log->Close();
    EXPECT_EQ(fs.Get("maint.log"), c.after);
  }
}

// Another program appends a line to the log while the run writes to it: that line stays
// whole where it was put, and the run's lines that follow it go after it.
TEST(MaintLogAppend, ALineAnotherProgramAppendsMeanwhileIsNeverOverwritten) {
  const std::string other = "OTHER PROGRAM\r\n";
  const std::string text200(200, 't');
  std::string marked = text200;
  marked[150] = '\x1A';
  const struct {
    const char* what;
    std::string before;
    bool other_before_first_line;  // otherwise between the two lines
    std::string after;
  } cases[] = {
      {"no mark", "old\r\n", false, "old\r\nAB\r\n" + other + "CDEF\r\n"},
      {"no log yet", "", false, "AB\r\n" + other + "CDEF\r\n"},
      // Both lines fall within the bytes after the mark, which they overwrite in place.
      {"a mark with room after it", marked, false,
       text200.substr(0, 150) + "AB\r\nCDEF\r\n" + text200.substr(160) + other},
      // The first line would reach past the end that the other program has moved.
      {"a mark as the last byte", "old\r\n\x1A", true, "old\r\n\x1A" + other + "AB\r\nCDEF\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFileSystem fs;
    if (!c.before.empty()) fs.Put("maint.log", c.before);
    std::unique_ptr<MaintLog> log = MaintLog::Open(fs);
    // Grows the file while the log is open, so its size no longer equals the end noted by Open.
    auto other_program = [&] { fs.Put("maint.log", fs.Get("maint.log") + other); };
    // With the other text there first, "AB" would need bytes 5 to 8 of a log that was 6 bytes long
    // at Open. WriteLine sees the changed size, leaves the mark in place and appends both lines.
    if (c.other_before_first_line) other_program();
    log->WriteLine("AB");
    if (!c.other_before_first_line) other_program();
    log->WriteLine("CDEF");
    log->Close();
    EXPECT_EQ(fs.Get("maint.log"), c.after);
  }
}

// The file is compared before Close, so each line must arrive without a flush; an empty text still
// writes its CR LF.
TEST(MaintLogAppend, EachLineIsInTheFileWhenWriteLineReturns) {
  FakeFileSystem fs;
  std::unique_ptr<MaintLog> log = MaintLog::Open(fs);
  log->WriteLine("first");
  EXPECT_EQ(fs.Get("maint.log"), "first\r\n");
  log->WriteLine("");
  EXPECT_EQ(fs.Get("maint.log"), "first\r\n\r\n");
  log->Close();
}

}  // namespace
}  // namespace usermaint
