// The report in place is read by the worker threads of a step (its writes), set by the main thread.
#include "common/FullDiskReport.hpp"
#include <atomic>
#include <cerrno>
#include <cstring>
#include "common/DiskSpace.hpp"
#include "common/Utils.hpp"

namespace {
std::atomic<const FullDiskReport*> current(nullptr);
}  // namespace

FullDiskReport::FullDiskReport(const std::string& folder, const std::string& advice)
    : previous(current.load()), folder(folder), advice(advice) {
  current = this;
}

FullDiskReport::~FullDiskReport() { current = previous; }

std::string noRoomMessage(int error, const std::string& folder, const std::string& advice) {
  const std::string disk = error == EDQUOT ? "The disk quota on the disk holding " + folder + " is used up (" +
                                                 std::strerror(EDQUOT) + ")."
                                           : diskFullText(folder);
  return disk + " " + advice;
}

void endRunIfNoRoom(int error) {
  const FullDiskReport* report = current.load();
  if (report != nullptr && isNoRoomError(error)) fatalError(noRoomMessage(error, report->folder, report->advice));
}
