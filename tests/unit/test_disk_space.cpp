// Free space of the disk a step writes to, and its text form.
#include <gtest/gtest.h>
#include "common/DiskSpace.hpp"

TEST(ReadableSize, UsesTheLargestUnitBelow1024) {
  const std::pair<long long, std::string> cases[] = {
      {0, "0 bytes"},         {1, "1 byte"},          {1023, "1023 bytes"},        {1024, "1.0 KB"},
      {348160, "340 KB"},     {1536, "1.5 KB"},       {13107200, "12.5 MB"},       {3328599654LL, "3.1 GB"},
      {1099511627776LL * 5, "5.0 TB"}};
  for (const auto& c : cases) EXPECT_EQ(readableSize(c.first), c.second) << c.first;
}

TEST(FreeBytesOn, APathNotMadeYetIsMeasuredOnItsNearestParent) {
  const long long root = freeBytesOn("/");
  ASSERT_GT(root, 0);
  EXPECT_GT(freeBytesOn("/no/such/folder/yet"), 0);
  EXPECT_FALSE(diskIsFull("/no/such/folder/yet") && !diskIsFull("/"));
  const std::string text = diskFullText("/no/such/folder/yet");
  EXPECT_EQ(text.rfind("The disk holding /no/such/folder/yet is full (", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 7), " free).") << text;
}
