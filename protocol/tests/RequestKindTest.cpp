// RequestKindTest.cpp: recognising request lines, first rule first.
#include <gtest/gtest.h>

#include "RequestKind.h"

namespace zorim {
namespace {

TEST(RequestKindTest, ClassifiesLines) {
  struct Case {
    const char* line;
    RequestKind kind;
  } cases[] = {
      {"OTK/\\", RequestKind::Hangup},
      {"OTK/\\x", RequestKind::Post},
      {"", RequestKind::Empty},
      {"+a.nms+a.dlg+ann++", RequestKind::Join},
      {"+", RequestKind::Join},
      {":>>", RequestKind::QueryLastJoined},
      {":>>x", RequestKind::Post},
      {":<<", RequestKind::QueryLastLeft},
      {" :<<", RequestKind::Post},
      {"-a.nms+a.dlg+ann+", RequestKind::Leave},
      {"?a.nms+a.dlg+", RequestKind::Poll},
      {"a.nms+a.dlg+Ann:>> hi", RequestKind::Post},
      {"\r", RequestKind::Post},
  };
  for (const Case& c : cases) EXPECT_EQ(Classify(c.line), c.kind) << c.line;
}

}  // namespace
}  // namespace zorim
