#pragma once
// What tells a file from another one put at its path, and a file from itself once rewritten: its
// device and inode, its size and its modification time, as stat gives them.
#include <sys/types.h>
#include <string>

struct FileIdentity {
  int error = 0;  // errno of the failed stat; 0 when the path was found
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modifiedSeconds = 0;
  long modifiedNanoseconds = 0;
};

// The identity of what `path` names now, symbolic links followed; `error` set when stat fails.
FileIdentity fileIdentity(const std::string& path);

// Whether both were found and are the same file with the same size and modification time.
bool sameFileUnchanged(const FileIdentity& a, const FileIdentity& b);

// Whether both were found and are the same file (device and inode), whatever its content: the test
// for a folder, whose modification time changes with every entry made in it.
bool sameFile(const FileIdentity& a, const FileIdentity& b);
