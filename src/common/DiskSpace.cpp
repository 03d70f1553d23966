// Free space of a file system, read with statvfs.
#include "common/DiskSpace.hpp"
#include <sys/statvfs.h>
#include <cstdio>
#include <boost/filesystem.hpp>

long long freeBytesOn(const std::string& path) {
  namespace fs = boost::filesystem;
  fs::path probe = path.empty() ? fs::path(".") : fs::path(path);
  boost::system::error_code error;
  while (!probe.empty() && !fs::exists(probe, error)) probe = probe.parent_path();
  if (probe.empty()) probe = ".";
  struct statvfs info;
  if (statvfs(probe.c_str(), &info) != 0) return -1;
  return static_cast<long long>(info.f_bavail) * static_cast<long long>(info.f_frsize);
}

bool diskIsFull(const std::string& path) {
  const long long free = freeBytesOn(path);
  return free >= 0 && free < kFullDiskMargin;
}

std::string readableSize(long long bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (value < 100)
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  else
    std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
  return text;
}

std::string diskFullText(const std::string& path) {
  const long long free = freeBytesOn(path);
  const std::string room = free < 0 ? std::string("its free space is unknown") : readableSize(free) + " free";
  return "The disk holding " + path + " is full (" + room + ").";
}
