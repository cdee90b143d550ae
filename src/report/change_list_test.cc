#include "report/change_list.h"

#include <gtest/gtest.h>

#include <string>

namespace usermaint {
namespace {

TEST(ChangeTextTest, SummaryWithoutChangesAndInOneFile) {
  ChangeCounts counts;
  EXPECT_EQ(SummaryLine(counts), "no record changed");
  counts.unchanged = 1;
  EXPECT_EQ(SummaryLine(counts), "no record changed; 1 record left as it was");
  counts = {};
  counts.purged_placeholders = 1000;
  counts.files = 1;
  EXPECT_EQ(SummaryLine(counts),
            "purged 1,000, demoted 0, conference records updated 0 and blanked 0, in 1 file");
}

TEST(ChangeTextTest, NamesShowEveryByteAsAGlyphWithoutTrailingBlanks) {
  EXPECT_EQ(ShownName(std::string("A\0B\r\n\t ", 7) + std::string(24, ' ')), "A B♪◙○");
  EXPECT_EQ(ShownName(std::string(31, ' ')), "");
  EXPECT_EQ(ShownName("\x7f\x80\xb0"), "⌂Ç░");
}

}  // namespace
}  // namespace usermaint
