/*
 * Takes a snapshot of what stat tells about a path, and compares two snapshots to find whether the
 * file was replaced or rewritten between them.
 */
#include "common/FileIdentity.hpp"
#include <sys/stat.h>
#include <cerrno>

FileIdentity fileIdentity(const std::string& path) {
  FileIdentity identity;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    // A nonzero error keeps this identity from matching any other, even one that failed the same
    // way.
    identity.error = errno != 0 ? errno : ENOENT;
    return identity;
  }
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = info.st_size;
  identity.modifiedSeconds = static_cast<long long>(info.st_mtim.tv_sec);
  identity.modifiedNanoseconds = info.st_mtim.tv_nsec;
  return identity;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.error == 0 && b.error == 0 && a.device == b.device && a.inode == b.inode;
}

bool sameFileUnchanged(const FileIdentity& a, const FileIdentity& b) {
  return sameFile(a, b) && a.size == b.size && a.modifiedSeconds == b.modifiedSeconds &&
         a.modifiedNanoseconds == b.modifiedNanoseconds;
}
