#pragma once
// The free space of the disk a step writes to (bytes and inodes), so that a failure caused by a full
// disk (which the graph library, R and GEMMA do not report as such) can be told as what it is.
#include <string>

#include <cstddef>

// Bytes that an unprivileged process may still write on the file system holding `path` (or, when
// `path` does not exist yet, its nearest existing parent folder); -1 when it cannot be read.
long long freeBytesOn(const std::string& path);

// The same for an existing `folder`, with one system call and no allocation: async-signal-safe,
// so that a crash handler can tell a full disk.
long long freeBytesOfFolder(const char* folder);

// Inodes (room for new files and folders) that an unprivileged process may still use on the file
// system holding `path` (or its nearest existing parent folder); -1 when it cannot be read or the file
// system has no fixed number of inodes.
long long freeInodesOn(const std::string& path);

// The same for an existing `folder`, with one system call and no allocation: async-signal-safe.
long long freeInodesOfFolder(const char* folder);

// Whether the file system holding `path` has less than `kFullDiskMargin` bytes free, or no free
// inode: too little for a step's files, so a write of the step has very likely failed for want of room.
constexpr long long kFullDiskMargin = 1024 * 1024;
bool diskIsFull(const std::string& path);

// The same test on measured amounts (-1: unknown, never full).
constexpr bool diskIsFull(long long freeBytes, long long freeInodes) {
  return (freeBytes >= 0 && freeBytes < kFullDiskMargin) || freeInodes == 0;
}

// Whether a system error number tells that a write found no room: ENOSPC (no free block or inode) or
// EDQUOT (the user's disk quota is used up).
bool isNoRoomError(int error);

// Whether a text holds the system's words for those errors ("No space left on device", "Disk quota
// exceeded"), as a library or a program writes them.
bool toldNoRoom(const std::string& text);

// A size as people read it: "512 bytes", "340 KB", "12.5 MB", "3.1 GB" (1 KB = 1024 bytes; one
// decimal below 100 of the unit, as printf's "%.1f" rounds it).
std::string readableSize(long long bytes);

// The same text written into `out` without allocation (at most `capacity` bytes, no terminating
// zero); returns its length. Async-signal-safe.
std::size_t formatReadableSize(long long bytes, char* out, std::size_t capacity);

// "The disk holding <path> is full (<size> free)." or, when bytes are left but no inode is,
// "The disk holding <path> is full (no free inodes)."
std::string diskFullText(const std::string& path);

// The text in the parentheses of diskFullText for measured amounts (-1: unknown): "<size> free", "no
// free inodes" when at least kFullDiskMargin bytes but no inode is left, or "its free space is
// unknown". Written into `out` (at most `capacity` bytes, no terminating zero) without allocation;
// returns its length. Async-signal-safe.
std::size_t formatFreeRoom(long long freeBytes, long long freeInodes, char* out, std::size_t capacity);
