// Free space of a file system, read with statfs (statvfs may read the mount table, which a signal
// handler must not), and its text form, written without allocation.
#include "common/DiskSpace.hpp"
#include <sys/statfs.h>
#include <cerrno>
#include <cstring>
#include <boost/filesystem.hpp>

namespace {

// Appends `text` (length `n`) to out[0, capacity) at `length`, cutting it at the capacity.
void append(char* out, std::size_t capacity, std::size_t& length, const char* text, std::size_t n) {
  // Stops at the capacity, so `length` never passes it: a text that does not fit is cut, and later
  // calls then add nothing.
  for (std::size_t i = 0; i < n && length < capacity; ++i) out[length++] = text[i];
}

void appendDecimal(char* out, std::size_t capacity, std::size_t& length, unsigned long long value) {
  // Room enough for the 20 digits of the largest 64-bit value.
  char digits[24];
  std::size_t n = 0;
  // The digits come out lowest first (340 gives '0', '4', '3') and are copied back from the end.
  // Testing after the first round makes 0 give "0" rather than nothing.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0 && length < capacity) out[length++] = digits[--n];
}

// value / divisor rounded to the nearest integer, ties to even (as printf rounds an exact half).
unsigned long long roundedQuotient(unsigned long long value, unsigned long long divisor) {
  unsigned long long quotient = value / divisor, remainder = value % divisor;
  // Doubling the remainder compares it with half the divisor in whole numbers: 5 / 2 is a tie on
  // the even 2 and stays 2, 7 / 2 is a tie on the odd 3 and becomes 4.
  if (2 * remainder > divisor || (2 * remainder == divisor && quotient % 2 == 1)) ++quotient;
  return quotient;
}

}  // namespace

long long freeBytesOfFolder(const char* folder) {
  struct statfs info;
  if (::statfs(folder, &info) != 0) return -1;
  // The block count is in units of f_frsize; f_bsize stands in when the file system leaves that at
  // 0.
  return static_cast<long long>(info.f_bavail) * static_cast<long long>(info.f_frsize ? info.f_frsize : info.f_bsize);
}

long long freeInodesOfFolder(const char* folder) {
  struct statfs info;
  // A total of 0 inodes means that the file system does not count them. Without this test its 0
  // free inodes would make diskIsFull report a full disk.
  if (::statfs(folder, &info) != 0 || info.f_files == 0) return -1;
  return static_cast<long long>(info.f_ffree);
}

namespace {

// `path`, or its nearest existing parent folder.
std::string existingFolderOf(const std::string& path) {
  namespace fs = boost::filesystem;
  // The error_code form of exists does not throw, and a path that cannot be examined counts as
  // missing, so the search goes on to its parent.
  fs::path probe = path.empty() ? fs::path(".") : fs::path(path);
  boost::system::error_code error;
  while (!probe.empty() && !fs::exists(probe, error)) probe = probe.parent_path();
  // A relative path with no existing part ends empty: "out/run" goes to "out", then to "", which
  // stands for the current folder.
  if (probe.empty()) probe = ".";
  return probe.string();
}

}  // namespace

long long freeBytesOn(const std::string& path) { return freeBytesOfFolder(existingFolderOf(path).c_str()); }

long long freeInodesOn(const std::string& path) { return freeInodesOfFolder(existingFolderOf(path).c_str()); }

bool diskIsFull(const std::string& path) {
  // Looked up once, so that bytes and inodes are measured on the same folder.
  const std::string folder = existingFolderOf(path);
  return diskIsFull(freeBytesOfFolder(folder.c_str()), freeInodesOfFolder(folder.c_str()));
}

bool isNoRoomError(int error) { return error == ENOSPC || error == EDQUOT; }

bool toldNoRoom(const std::string& text) {
  return text.find(std::strerror(ENOSPC)) != std::string::npos || text.find(std::strerror(EDQUOT)) != std::string::npos;
}

std::string readableSize(long long bytes) {
  char text[32];
  return std::string(text, formatReadableSize(bytes, text, sizeof text));
}

std::size_t formatReadableSize(long long bytes, char* out, std::size_t capacity) {
  std::size_t length = 0;
  if (bytes < 1024) {
    if (bytes < 0) append(out, capacity, length, "-", 1);
    // Negating as unsigned gives the right magnitude even for the lowest long long, whose negation
    // would overflow.
    appendDecimal(out, capacity, length, bytes < 0 ? 0ULL - static_cast<unsigned long long>(bytes) : bytes);
    const char* unit = bytes == 1 ? " byte" : " bytes";
    append(out, capacity, length, unit, bytes == 1 ? 5 : 6);
    return length;
  }
  static const char* const units[] = {" KB", " MB", " GB", " TB"};
  const unsigned long long value = static_cast<unsigned long long>(bytes);
  unsigned long long divisor = 1024;
  int unit = 0;
  // Finds the largest unit that leaves at least 1, stopping at TB: 13107200 bytes are 12800 KB, so
  // the divisor moves on to 1 MB, where 12 is below 1024.
  while (unit < 3 && value / divisor >= 1024) {
    divisor *= 1024;
    ++unit;
  }
  if (value < 100 * divisor) {
    // Rounding the tenths as one integer carries into the whole part: 13107200 bytes give 125,
    // written "12.5", and 99.96 units give 1000, written "100.0".
    const unsigned long long tenths = roundedQuotient(value * 10, divisor);
    appendDecimal(out, capacity, length, tenths / 10);
    append(out, capacity, length, ".", 1);
    appendDecimal(out, capacity, length, tenths % 10);
  } else {
    appendDecimal(out, capacity, length, roundedQuotient(value, divisor));
  }
  append(out, capacity, length, units[unit], 3);
  return length;
}

std::size_t formatFreeRoom(long long freeBytes, long long freeInodes, char* out, std::size_t capacity) {
  std::size_t length = 0;
  // An unknown size is told first. When both bytes and inodes are short, the small size is told,
  // not the inodes.
  if (freeBytes < 0) {
    append(out, capacity, length, "its free space is unknown", 25);
  } else if (freeInodes == 0 && freeBytes >= kFullDiskMargin) {
    append(out, capacity, length, "no free inodes", 14);
  } else {
    char size[32];
    append(out, capacity, length, size, formatReadableSize(freeBytes, size, sizeof size));
    append(out, capacity, length, " free", 5);
  }
  return length;
}

std::string diskFullText(const std::string& path) {
  const std::string folder = existingFolderOf(path);
  char room[64];
  const std::size_t length =
      formatFreeRoom(freeBytesOfFolder(folder.c_str()), freeInodesOfFolder(folder.c_str()), room, sizeof room);
  return "The disk holding " + path + " is full (" + std::string(room, length) + ").";
}
