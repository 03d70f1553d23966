// Removal of the folders that a failed run made (the output folder of a failed Step 1, the folders
// made above it, an unfinished report), and the output folder's run lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>
#include <boost/filesystem.hpp>
#include "ChildRun.hpp"
#include "common/RemoveOnFailure.hpp"
#include "common/RunLock.hpp"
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
  // Removing a file needs write permission on its folder, not on the file, so a read-only file
  // must not stop the removal.
  chmod((root + "/step1/graph.h5").c_str(), 0444);
  fs::create_directories(outside);
  writeText(outside + "/kept", "kept");
  // A removal that followed this link would delete outside/kept, which the tests read afterwards.
  fs::create_directory_symlink(outside, root + "/step1/link");
}

}  // namespace

TEST(RemoveTree, RemovesAFolderWithAllItHoldsButNotWhatItsLinksPointTo) {
  ScratchDir scratch;
  makeTree(scratch / "out", scratch / "outside");
  EXPECT_TRUE(removeTreeNow((scratch / "out").c_str()));
  // symlink_status does not follow links, so even a dangling link left at this path would count as
  // existing.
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
      // The path has to be tied to the current folder at this call: after the chdir below, "out"
      // would mean /out.
      removeFolderIfRunFails("out");
      chdir("/");
      if (c.disarm) keepFolderFromNowOn();
      if (c.status != 0) fatalError("stop");
      // The successful end: the folder is still armed here, yet status 0 must leave it in place.
      endProcessNow(0);
    });
    EXPECT_EQ(child.exitCode, c.status) << c.name;
    EXPECT_EQ(fs::exists(scratch / "out"), !c.removed) << c.name;
    EXPECT_EQ(readText(scratch / "outside/kept"), "kept") << c.name;
    // Clears what a case kept, since makeTree cannot create its link again where one already
    // exists.
    removeTreeNow((scratch / "out").c_str());
  }
}

namespace {

// What a run leaves below `root`: every path, folders ending with '/'.
std::string listing(const std::string& root) {
  std::vector<std::string> paths;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    // Cuts off root and the slash after it: with root /r, the path /r/a/b becomes a/b.
    const std::string path = it->path().string().substr(root.size() + 1);
    // Looks at the entry itself, so a link to a folder gets no slash: "out" in an expected list is
    // a link, "out/" a real folder.
    paths.push_back(path + (fs::is_directory(fs::symlink_status(it->path())) ? "/" : ""));
  }
  // Folders are read in no fixed order; sorting makes the text comparable.
  std::sort(paths.begin(), paths.end());
  std::string text;
  for (const std::string& path : paths) text += path + " ";
  return text;
}

// A process that holds the run lock of `folder` until the object ends.
class LockHolder {
 public:
  // Takes the lock in a forked process, so that it belongs to another process than the one testing
  // it. The child reports the result as one byte through `ready`, then blocks on `release_` until
  // the destructor closes the other end. If a pipe or the fork fails, taken() stays false.
  explicit LockHolder(const std::string& folder) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const char taken = lockOutputFolder(folder) == RunLockResult::taken ? 'y' : 'n';
      if (write(ready[1], &taken, 1) != 1) _exit(2);
      char byte;
      // The child must close its own copy of the write end, or its read would never see the end of
      // input and the process would never exit.
      close(release_[1]);
      while (read(release_[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    // With this copy closed, a child that dies before reporting makes the read below return 0
    // instead of blocking; that counts as not taken.
    close(ready[1]);
    close(release_[0]);
    char taken = 'n';
    if (read(ready[0], &taken, 1) != 1) taken = 'n';
    close(ready[0]);
    taken_ = taken == 'y';
  }
  ~LockHolder() {
    // Closing comes first because it is what lets the child exit; the wait then makes sure that
    // the lock is free once the object is gone. The check on pid_ matters too, as waitpid(-1)
    // would wait for any child.
    close(release_[1]);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool taken() const { return taken_; }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool taken_ = false;
};

}  // namespace

TEST(FailedRunCleanup, AFailedRunRemovesOnlyTheFoldersItMadeWhileTheyAreStillThoseFolders) {
  ScratchDir scratch;
  const std::string root = scratch.path();
  const struct {
    const char* name;
    const char* existing;                            // made before the run
    const char* output;                              // below root
    std::function<void(const std::string&)> during;  // what happens to the folders while the run works
    int made;                                        // what makeFolderRemovedIfRunFails gives
    std::string left;
  } cases[] = {
      {"every folder made", "", "a/b/c", [](const std::string&) {}, 0, ""},
      {"a made folder above that got a user's file", "", "a/b/c",
       [](const std::string& r) { writeText(r + "/a/user", "u"); }, 0, "a/ a/user "},
      {"the output folder replaced by another", "", "out",
       [](const std::string& r) {
         // A rename keeps the folder's identity, so the run's own folder is now at "moved" and a
         // different one has its name. Neither may be removed: the path no longer leads to the
         // folder made, and that folder is no longer at its path.
         fs::rename(r + "/out", r + "/moved");
         fs::create_directory(r + "/out");
         writeText(r + "/out/user", "u");
         writeText(r + "/moved/run", "r");
       },
       0, "moved/ moved/run out/ out/user "},
      {"the output folder replaced by a link to a user's folder", "user", "out",
       [](const std::string& r) {
         // The link now has the output folder's name; neither it nor what it points to belongs to
         // the run.
         writeText(r + "/user/file", "u");
         fs::remove(r + "/out");
         fs::create_directory_symlink(r + "/user", r + "/out");
       },
       0, "out user/ user/file "},
      {"another run's output folder inside", "", "out",
       [](const std::string& r) {
         // The lock file marks nested as another run's output folder, even with no process holding
         // it. It stays with its content and the folders leading to it, while step1/mine beside it
         // goes.
         fs::create_directories(r + "/out/step1/nested");
         writeText(r + "/out/step1/nested/.TOVRIN_lock", "");
         writeText(r + "/out/step1/nested/result", "r");
         writeText(r + "/out/step1/mine", "m");
       },
       0, "out/ out/step1/ out/step1/nested/ out/step1/nested/.TOVRIN_lock out/step1/nested/result "},
      {"an output folder that another process made first", "a/out", "a/out/x/..",
       [](const std::string&) {}, EEXIST, "a/ a/out/ "},
      {"an output folder made first inside a folder made", "", "a/b",
       [](const std::string& r) { writeText(r + "/a/b/user", "u"); }, 0, ""},
  };
  // The output folder goes with all it holds, but a folder made above it goes only if empty. With
  // a/b/c made and a/user added, c and b are removed and a stays; in the last case a/b/user goes
  // with the output folder a/b.
  for (const auto& c : cases) {
    fs::remove_all(root);
    fs::create_directories(root);
    if (*c.existing) fs::create_directories(root + "/" + c.existing);
    const std::string output = root + "/" + c.output;
    const ChildResult child = runInChild([&] {
      // In the EEXIST case a/out was made beforehand, so it is not the run's folder, and the
      // failure below must leave it and a.
      const int made = makeFolderRemovedIfRunFails(c.made == EEXIST ? root + "/a/out" : output);
      std::cout << made;
      c.during(root);
      fatalError("stop");
    });
    EXPECT_EQ(child.exitCode, 1) << c.name;
    EXPECT_EQ(child.out, std::to_string(c.made)) << c.name;
    EXPECT_EQ(listing(root), c.left) << c.name;
  }
}

TEST(FailedRunCleanup, AnInterruptRemovesTheFoldersMadeAndTheReportFolderOnlyWhileItIsTheSame) {
  ScratchDir scratch;
  const std::string root = scratch.path();
  const ChildResult interrupted = runInChild([&] {
    makeFolderRemovedIfRunFails(root + "/a/out");
    writeText(root + "/a/out/file", "f");
    raise(SIGTERM);
  });
  // -1 stands for an end by a signal: the cleanup must not turn the interrupt into an ordinary
  // exit.
  EXPECT_EQ(interrupted.exitCode, -1);
  EXPECT_EQ(listing(root), "");

  fs::create_directories(root + "/out/.TOVRIN_new_report");
  const ChildResult replaced = runInChild([&] {
    removeFolderIfRunFails(root + "/out/.TOVRIN_new_report");
    // As with a made output folder, the armed folder is known by its identity: both the moved one
    // and the new one at its path stay.
    fs::rename(root + "/out/.TOVRIN_new_report", root + "/out/moved");
    fs::create_directory(root + "/out/.TOVRIN_new_report");
    fatalError("stop");
  });
  EXPECT_EQ(replaced.exitCode, 1);
  EXPECT_EQ(listing(root), "out/ out/.TOVRIN_new_report/ out/moved/ ");
}

TEST(RunLock, ALiveRunsLockRefusesASecondRunAndAnOutputFolderInsideIt) {
  ScratchDir scratch;
  const std::string out = scratch / "out";
  fs::create_directories(out + "/sub");
  {
    const LockHolder holder(out);
    ASSERT_TRUE(holder.taken());
    const ChildResult second = runInChild([&] {
      // Prints 1 for busy, then three answers parted by bars. The search starts above the given
      // path, which need not exist: out/sub/new finds out, while out itself gives an empty answer
      // although it is locked.
      std::cout << (lockOutputFolder(out) == RunLockResult::busy) << lockedFolderAbove(out + "/sub/new") << "|"
                << lockedFolderAbove(out) << "|" << lockedFolderAbove(scratch / "other/new");
    });
    EXPECT_EQ(second.out, "1" + out + "||");
  }
  // The lock ends with the process that held it; the file stays.
  const ChildResult after = runInChild([&] {
    // The lock file is still there, but with its holder gone it no longer counts as a lock, so the
    // search finds nothing and the folder can be taken again.
    std::cout << lockedFolderAbove(out + "/sub/new") << "|" << (lockOutputFolder(out) == RunLockResult::taken);
  });
  EXPECT_EQ(after.out, "|1");
  EXPECT_TRUE(fs::exists(out + "/.TOVRIN_lock"));
}
