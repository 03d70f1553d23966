// Free space of the disk a step writes to, and its text form.
#include <gtest/gtest.h>
#include <cerrno>
#include <cstdio>
#include "common/DiskSpace.hpp"

namespace {

// The text as printf gives it, from the size as a double: the reference of the allocation-free
// integer formatter.
std::string printfSize(long long bytes) {
  // Sizes below 1 KB are printed exactly, and 1 is the one value with a singular unit; 0 gives "0
  // bytes".
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  // The unrounded value picks the unit, so 1048575 bytes stop at 1023.999 KB and print as "1024
  // KB". The bound of 3 keeps unit inside the array: 2000 TB is not divided further.
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  // The decimals are chosen before rounding too: 102349 bytes are 99.9502 KB, take the one-decimal
  // format and print as "100.0 KB", while 102400 bytes print as "100 KB".
  std::snprintf(text, sizeof text, value < 100 ? "%.1f %s" : "%.0f %s", value, units[unit]);
  return text;
}

}  // namespace

TEST(ReadableSize, UsesTheLargestUnitBelow1024) {
  // Unit steps, both sides of 100 (one decimal or none), and exact halves, which round to even.
  const std::pair<long long, std::string> cases[] = {
      {0, "0 bytes"},           {1, "1 byte"},           {2, "2 bytes"},          {1023, "1023 bytes"},
      {1024, "1.0 KB"},         {1075, "1.0 KB"},        {1126, "1.1 KB"},        {1536, "1.5 KB"},
      {102348, "99.9 KB"},      {102349, "100.0 KB"},    {102400, "100 KB"},      {348160, "340 KB"},
      {1048063, "1023 KB"},     {1048064, "1024 KB"},    {1048575, "1024 KB"},    {1048576, "1.0 MB"},
      {13107200, "12.5 MB"},    {104805171, "99.9 MB"},  {104805172, "100.0 MB"}, {1073741823, "1024 MB"},
      {3328599654LL, "3.1 GB"}, {5497558138880LL, "5.0 TB"}, {2199023255552000LL, "2000 TB"}};
  for (const auto& c : cases) {
    EXPECT_EQ(readableSize(c.first), c.second) << c.first;
    char text[64];
    EXPECT_EQ(std::string(text, formatReadableSize(c.first, text, sizeof text)), c.second) << c.first;
  }
  // The range crosses both 1024 and 102400, so it covers the step from bytes to KB and the loss of
  // the decimal.
  for (long long bytes = 1000; bytes < 300000; bytes += 97) ASSERT_EQ(readableSize(bytes), printfSize(bytes)) << bytes;
}

TEST(FreeBytesOn, APathNotMadeYetIsMeasuredOnItsNearestParent) {
  const long long root = freeBytesOn("/");
  ASSERT_GT(root, 0);
  EXPECT_GT(freeBytesOn("/no/such/folder/yet"), 0);
  // Reads as an implication: if the disk of the missing path is full, the disk of the root must be
  // full as well.
  EXPECT_FALSE(diskIsFull("/no/such/folder/yet") && !diskIsFull("/"));
  const std::string text = diskFullText("/no/such/folder/yet");
  // rfind with position 0 tests for a prefix. The size between prefix and ending depends on the
  // machine, so it is left unchecked.
  EXPECT_EQ(text.rfind("The disk holding /no/such/folder/yet is full (", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 7), " free).") << text;
}

TEST(DiskIsFull, BytesBelowTheMarginOrNoFreeInode) {
  // A value of -1 stands for an unknown count. Zero inodes make the disk full even with 5 MB free,
  // and the text then names the inodes; with 0 bytes as well, the bytes are named first. The
  // margin itself is not full yet: it prints as "1.0 MB", one byte less as "1024 KB".
  const struct {
    long long bytes, inodes;
    bool full;
    std::string room;
  } cases[] = {
      {0, 10, true, "0 bytes free"},
      {kFullDiskMargin - 1, -1, true, "1024 KB free"},
      {kFullDiskMargin, 10, false, "1.0 MB free"},
      {5 << 20, 0, true, "no free inodes"},
      {5 << 20, -1, false, "5.0 MB free"},  // a file system without a fixed number of inodes
      {0, 0, true, "0 bytes free"},
      {-1, 0, true, "its free space is unknown"},
      {-1, -1, false, "its free space is unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(diskIsFull(c.bytes, c.inodes), c.full) << c.bytes << " " << c.inodes;
    char text[64];
    EXPECT_EQ(std::string(text, formatFreeRoom(c.bytes, c.inodes, text, sizeof text)), c.room);
  }
  EXPECT_TRUE(isNoRoomError(ENOSPC));
  EXPECT_TRUE(isNoRoomError(EDQUOT));
  // EFBIG reports a file-size limit, which freeing room would not cure, so neither the code nor
  // its text "File too large" may count as a full disk.
  EXPECT_FALSE(isNoRoomError(EFBIG));
  EXPECT_FALSE(isNoRoomError(0));
  EXPECT_TRUE(toldNoRoom("EXCEPTION: cannot open out/step1/superKparts.0 No space left on device"));
  EXPECT_TRUE(toldNoRoom("write failed: Disk quota exceeded"));
  EXPECT_FALSE(toldNoRoom("GSL ERROR: function value is not finite"));
  EXPECT_FALSE(toldNoRoom("File too large"));
}
