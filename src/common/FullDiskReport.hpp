#pragma once
// What our own writes say when they find no room: the step that writes names its folder and the fix.
#include <string>

// While it lives, a write of ours that fails for want of room (ENOSPC or EDQUOT, see endRunIfNoRoom)
// ends the run naming the disk of `folder` followed by `advice` (what to do). Made by a step before it
// writes, on the main thread; the one made last is in place until it ends.
class FullDiskReport {
 public:
  FullDiskReport(const std::string& folder, const std::string& advice);
  ~FullDiskReport();
  FullDiskReport(const FullDiskReport&) = delete;
  FullDiskReport& operator=(const FullDiskReport&) = delete;

 private:
  const FullDiskReport* previous;
  friend void endRunIfNoRoom(int error);
  std::string folder, advice;
};

// The message for a write in `folder` that failed with `error` (ENOSPC or EDQUOT): diskFullText of
// the folder, or for EDQUOT "The disk quota on the disk holding <folder> is used up (Disk quota
// exceeded).", then `advice`.
std::string noRoomMessage(int error, const std::string& folder, const std::string& advice);

// When `error` is ENOSPC or EDQUOT and a FullDiskReport is in place, ends the run through fatalError
// with its noRoomMessage; returns otherwise, for the caller to tell the failure itself.
void endRunIfNoRoom(int error);
