// The registry of graph streams: indices handed out once, slots grown ten at a time. No graph is
// made, so this holds on every platform.

#include <gtest/gtest.h>

#include "graph_streams.h"
#include "stream_registry.h"

namespace {

TEST(StreamRegistry, HandsOutIndicesOnceAndGrowsTenSlotsAtATime) {
  MainUnitFinalize();
  MainUnitInitialize();
  EXPECT_EQ(StreamSlotCount(), 0);
  EXPECT_EQ(StreamLastError(), 0);
  EXPECT_EQ(StreamNew(), 1);
  EXPECT_EQ(StreamSlotCount(), 10);
  for (int32_t expected = 2; expected <= 8; ++expected) EXPECT_EQ(StreamNew(), expected);
  EXPECT_EQ(StreamSlotCount(), 10);
  EXPECT_EQ(StreamNew(), 9);
  EXPECT_EQ(StreamSlotCount(), 20);
  for (int32_t expected = 10; expected <= 19; ++expected) EXPECT_EQ(StreamNew(), expected);
  EXPECT_EQ(StreamSlotCount(), 30);

  StreamDelete(3);
  EXPECT_FALSE(StreamIsValid(3));
  StreamDelete(3);  // an invalid index changes nothing
  StreamDelete(-1);
  EXPECT_TRUE(StreamIsValid(4));
  EXPECT_EQ(StreamNew(), 20);
  for (int32_t index : {0, -1, StreamSlotCount(), 3}) EXPECT_FALSE(StreamIsValid(index)) << index;
  for (int32_t index = 1; index <= 20; ++index) StreamDelete(index);
}

}  // namespace
