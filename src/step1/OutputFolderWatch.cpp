#include "step1/OutputFolderWatch.hpp"
#include <fcntl.h>
#include <vector>
#include <boost/filesystem.hpp>
#include "common/FileIdentity.hpp"
#include "common/Utils.hpp"

namespace {

struct WatchedFolder {
  std::string path;      // as the messages name it
  std::string absolute;  // as it is looked at: the library works in a folder of its own meanwhile
  bool isOutputFolder;
  FileIdentity identity;
};

// Written once, on the main thread before the graph is built; only read afterwards.
std::vector<WatchedFolder>& watched() {
  static std::vector<WatchedFolder>* folders = new std::vector<WatchedFolder>;  // read until the process ends
  return *folders;
}

}  // namespace

std::string removedFolderMessage(const std::string& folder, bool isOutputFolder) {
  return (isOutputFolder ? "The output folder " + folder : "The folder " + folder + " of the output folder") +
         " was removed or replaced while Step 1 was running. Leave the output folder and its contents in place while "
         "TOVRIN runs, then run again.";
}

void watchStep1Folders(const std::string& outputFolder, const std::string& stepFolder) {
  watched().clear();
  for (const std::string& folder : {outputFolder, stepFolder}) {
    const std::string absolute = boost::filesystem::absolute(folder).string();
    // Held open for the rest of the process, the folder keeps its inode number to itself: a folder
    // made again at its path cannot get it.
    ::open(absolute.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    watched().push_back({folder, absolute, watched().empty(), fileIdentity(absolute)});
  }
  setFatalErrorCause(step1FoldersGoneMessage);
}

void stopWatchingStep1Folders() { setFatalErrorCause(nullptr); }

std::string step1FoldersGoneMessage() {
  for (const WatchedFolder& folder : watched())
    if (!sameFile(folder.identity, fileIdentity(folder.absolute)))
      return removedFolderMessage(folder.path, folder.isOutputFolder);
  return "";
}
