#include "screen/screen_dump.h"

#include <gtest/gtest.h>

#include <string>

#include "screen/screen.h"

namespace usermaint {
namespace {

using namespace std::string_literals;

TEST(ScreenDumpTest, BlankScreenGivesNothing) {
  Screen screen;
  EXPECT_EQ(ScreenDump(screen), "");
  // Byte 0 shows blank, so a screen of byte 0 cells is blank too.
  screen.Locate(3, 1);
  screen.PrintText(std::string(80, '\0'));
  screen.Locate(25, 40);
  screen.PrintText("\0\0"s);
  EXPECT_EQ(ScreenDump(screen), "");
}

TEST(ScreenDumpTest, RowsUpToTheLastNonBlankWithoutTrailingBlanks) {
  Screen screen;
  screen.Locate(2, 5);
  screen.PrintText("hello   ");
  screen.Locate(4, 1);
  screen.PrintText("a\0b\0\0  \0"s);  // inner byte 0 blank, trailing ones trimmed
  screen.Locate(6, 3);
  screen.PrintText("\xff");  // a no-break space is not trimmed
  screen.Locate(7, 1);
  screen.PrintText("   ");
  EXPECT_EQ(ScreenDump(screen), "\n    hello\n\na b\n\n  \u00a0\n");
}

TEST(ScreenDumpTest, RowTwentyFiveCountsAndFullRowsStayWhole) {
  Screen screen;
  screen.Locate(1, 1);
  screen.PrintText(std::string(80, 'x'));
  screen.Locate(25, 80);
  screen.PrintText("\xdb");
  std::string expected =
      std::string(80, 'x') + "\n" + std::string(23, '\n') + std::string(79, ' ') + "█\n";
  EXPECT_EQ(ScreenDump(screen), expected);
}

}  // namespace
}  // namespace usermaint
