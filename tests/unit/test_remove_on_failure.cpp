// Removal of the output folder of a failed Step 1 through the folder armed for a failed run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <boost/filesystem.hpp>
#include "ChildRun.hpp"
#include "common/RemoveOnFailure.hpp"
#include "common/Utils.hpp"

namespace fs = boost::filesystem;

namespace {

// A folder tree with nested folders, many entries (more than one read of the folder returns),
// a link to a folder outside it and a file without write permission.
void makeTree(const std::string& root, const std::string& outside) {
  fs::create_directories(root + "/step1/tmp/graph_build");
  for (int i = 0; i < 300; ++i) writeText(root + "/step1/tmp/XU_strain_" + std::to_string(i), "0 1\n");
  writeText(root + "/step1/graph.h5", "store");
  writeText(root + "/step1/tmp/graph_build/trashme_partitions.h5", "");
  chmod((root + "/step1/graph.h5").c_str(), 0444);
  fs::create_directories(outside);
  writeText(outside + "/kept", "kept");
  fs::create_directory_symlink(outside, root + "/step1/link");
}

}  // namespace

TEST(RemoveTree, RemovesAFolderWithAllItHoldsButNotWhatItsLinksPointTo) {
  ScratchDir scratch;
  makeTree(scratch / "out", scratch / "outside");
  EXPECT_TRUE(removeTreeNow((scratch / "out").c_str()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "out")));
  EXPECT_EQ(readText(scratch / "outside/kept"), "kept");
  EXPECT_TRUE(removeTreeNow((scratch / "out").c_str()));  // nothing there: nothing to do
  writeText(scratch / "file", "x");
  EXPECT_TRUE(removeTreeNow((scratch / "file").c_str()));
  EXPECT_FALSE(fs::exists(scratch / "file"));
}

TEST(FailedRunCleanup, AFailureRemovesTheArmedFolderUnlessStepOneHasFinished) {
  ScratchDir scratch;
  const struct {
    const char* name;
    bool disarm;
    int status;
    bool removed;
  } cases[] = {{"fatal error while armed", false, 1, true},
               {"fatal error after the end of Step 1", true, 1, false},
               {"success while armed", false, 0, false}};
  for (const auto& c : cases) {
    makeTree(scratch / "out", scratch / "outside");
    const ChildResult child = runInChild([&] {
      // Armed with a relative path, then the current folder changes (as during the graph build).
      chdir(scratch.path().c_str());
      removeFolderIfRunFails("out");
      chdir("/");
      if (c.disarm) keepFolderFromNowOn();
      if (c.status != 0) fatalError("stop");
      endProcessNow(0);
    });
    EXPECT_EQ(child.exitCode, c.status) << c.name;
    EXPECT_EQ(fs::exists(scratch / "out"), !c.removed) << c.name;
    EXPECT_EQ(readText(scratch / "outside/kept"), "kept") << c.name;
    removeTreeNow((scratch / "out").c_str());
  }
}
