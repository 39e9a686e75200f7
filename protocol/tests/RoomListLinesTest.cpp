// RoomListLinesTest.cpp: the room list line, and which lines and replies are not it.
#include <gtest/gtest.h>

#include "HistoryLines.h"
#include "RoomListLines.h"

namespace zorim {
namespace {

TEST(RoomListLinesTest, OnlyTheExactLineAsksForTheRooms) {
  struct Case {
    const char* line;
    bool rooms;
  } cases[] = {
      {"?zorim-rooms+.+", true},
      {"?zorim-rooms+.+\r", false},
      {"?zorim-rooms+.+x", false},
      {"?zorim-rooms+..+", false},
      {"?Zorim-rooms+.+", false},
      {" ?zorim-rooms+.+", false},
      {"?zorim-rooms+r.dlg+", false},
      {"?zorim-history+.+", false},
      {"\032as 0123456789abcdef0123456789abcdef ?zorim-rooms+.+", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsRoomListLine(c.line), c.rooms) << c.line;
  // The probe's version that promises it.
  EXPECT_EQ(ParseHistoryProbeReply(kHistoryProbeReply), kHistoryVersionRooms);
}

TEST(RoomListLinesTest, HeaderCountsTheRoomsAndRefusesLookAlikes) {
  EXPECT_EQ(RoomListHeaderLine(3), "\032zr 3");
  EXPECT_EQ(ParseRoomListHeader("\032zr 0"), 0u);
  EXPECT_EQ(ParseRoomListHeader("\032zr 12"), 12u);
  for (const char* bad : {"zr 3", "\032zr", "\032zr ", "\032zr 3 ", "\032zr -1", "\032zr x",
                          "\032zm 0000000000000abc 2", "\032zorim-history 7", ""}) {
    EXPECT_FALSE(ParseRoomListHeader(bad)) << bad;
  }
}

TEST(RoomListLinesTest, AReplyReadsBackWholeOrNotAtAll) {
  const std::vector<std::string> rooms = {"AllInZorim", "Kitchen", "\xCE\xF4\xE8\xF1"};
  const std::string reply = RoomListReply(rooms);
  EXPECT_EQ(reply, "\032zr 3\r\nAllInZorim\r\nKitchen\r\n\xCE\xF4\xE8\xF1\r\n");
  EXPECT_EQ(ReadRoomListReply(reply), rooms);
  EXPECT_EQ(ReadRoomListReply("\032zr 0\r\n"), std::vector<std::string>{});
  for (const char* bad : {
           "\032zr 3\r\nAllInZorim\r\nKitchen\r\n",  // cut short
           "\032zr 1\r\nAllInZorim\r\nKitchen\r\n",  // more than announced
           "\032zr 1\r\nAllInZorim",                 // no line end
           "\032zr 1\r\n\r\n",                       // an empty name
           "\032zr 1\r\n-x\r\n",                     // a name no room can have
           "\032zr 1\r\na+b\r\n",                    //
           "AllInZorim\r\n",                         // a plain server's poll reply
           "",                                       // closed with no reply
       }) {
    EXPECT_FALSE(ReadRoomListReply(bad)) << bad;
  }
}

}  // namespace
}  // namespace zorim
