// RequestLinesTest.cpp: the lines the client sends.
#include <gtest/gtest.h>

#include "RequestLines.h"

namespace zorim {
namespace {

TEST(RequestLinesTest, ComposesEveryRequest) {
  Room room = RoomFiles("");
  EXPECT_EQ(room.membersFile, "AllInZorim.nms");
  EXPECT_EQ(room.dialogFile, "AllInZorim.dlg");
  EXPECT_EQ(RoomFiles("r").dialogFile, "r.dlg");

  EXPECT_EQ(JoinLine(room, "Ann", "pw"), "+AllInZorim.nms+AllInZorim.dlg+Ann+pw+");
  EXPECT_EQ(JoinLine(room, "", ""), "+AllInZorim.nms+AllInZorim.dlg+++");
  EXPECT_EQ(PollLine(room), "?AllInZorim.nms+AllInZorim.dlg+");
  EXPECT_EQ(LeaveLines(room, "Ann"),
            (std::vector<std::string>{"-AllInZorim.nms+AllInZorim.dlg+Ann+", "OTK/\\"}));
}

TEST(RequestLinesTest, PostKeepsLeadingBlanksAndDropsTrailingOnes) {
  Room room = RoomFiles("");
  EXPECT_EQ(TrimTrailingBlanks(PostLine(room, "Ann", "  hi  ")),
            "AllInZorim.nms+AllInZorim.dlg+Ann:>>   hi");
  EXPECT_EQ(TrimTrailingBlanks(PostLine(room, "Ann", "   ")), BlankPostLine(room, "Ann"));
  EXPECT_EQ(TrimTrailingBlanks("a\t "), "a\t");  // only code 32 is a blank here
}

}  // namespace
}  // namespace zorim
