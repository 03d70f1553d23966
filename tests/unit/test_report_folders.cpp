// The new report is built beside the earlier one, replaces it once complete, and is removed when
// the run fails or is interrupted; a replacement cut short is finished by the next run.
#include <gtest/gtest.h>
#include <signal.h>
#include <chrono>
#include <thread>
#include <boost/filesystem.hpp>
#include "ChildRun.hpp"
#include "common/RemoveOnFailure.hpp"
#include "common/ReportFolders.hpp"
#include "common/Utils.hpp"

namespace fs = boost::filesystem;

namespace {

// A report part holding one file that tells which run wrote it.
void makePart(const std::string& folder, const std::string& who) {
  fs::create_directories(folder + "/components");
  writeText(folder + "/components/who", who);
}

// "old", "new", "" when nothing is there.
std::string whoIsAt(const std::string& folder) {
  return fs::exists(folder + "/components/who") ? readText(folder + "/components/who") : "";
}

}  // namespace

TEST(RemoveTreeNow, RemovesATreeWithoutFollowingLinks) {
  ScratchDir dir;
  fs::create_directories(dir / "tree/a/b/c");
  fs::create_directories(dir / "tree/empty");
  writeText(dir / "tree/top", "t");
  writeText(dir / "tree/a/b/c/deep", "d");
  fs::create_directories(dir / "outside/kept");
  writeText(dir / "outside/kept/file", "k");
  fs::create_directory_symlink(dir / "outside", dir / "tree/a/to_outside");
  fs::create_symlink(dir / "nowhere", dir / "tree/dangling");
  for (int i = 0; i < 300; ++i) writeText(dir / ("tree/a/many_" + std::to_string(i)), "m");

  EXPECT_TRUE(removeTreeNow((dir / "tree").c_str()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
  EXPECT_EQ(readText(dir / "outside/kept/file"), "k");

  writeText(dir / "file", "f");
  EXPECT_TRUE(removeTreeNow((dir / "file").c_str()));
  EXPECT_FALSE(fs::exists(dir / "file"));
  EXPECT_TRUE(removeTreeNow((dir / "missing").c_str()));
}

TEST(NewReport, IsRemovedWhenTheRunFailsOrIsInterrupted) {
  ScratchDir dir;
  const std::string building = newReportFolder(dir.path());
  EXPECT_EQ(building, dir.path() + "/.TOVRIN_new_report");

  // What a killed run left is removed, with a warning; the fresh folders are empty.
  makePart(building + "/visualisations", "killed");
  ChildResult started = runInChild([&] { startNewReport(dir.path()); });
  EXPECT_EQ(started.exitCode, 0);
  EXPECT_EQ(started.err, "[WARNING] Removing " + building +
                             " because path already exists (left by an interrupted run?). \n");
  EXPECT_TRUE(fs::is_empty(building + "/visualisations/components"));
  EXPECT_TRUE(fs::is_empty(building + "/textualOutput/components"));

  struct Case {
    const char* what;
    void (*end)();
    int exitCode;  // -1: ended by the signal
  };
  const Case cases[] = {
      {"fatal error", [] { fatalError("stop"); }, 1},
      {"interrupt", [] { raise(SIGINT); }, -1},
      {"terminate", [] { raise(SIGTERM); }, -1},
  };
  for (const Case& c : cases) {
    const ChildResult r = runInChild([&] {
      startNewReport(dir.path());
      makePart(building + "/visualisations", "half");
      c.end();
    });
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.err;
    EXPECT_FALSE(fs::exists(building)) << c.what;
  }

  // Once disarmed, the folder stays whatever happens.
  const ChildResult kept = runInChild([&] {
    startNewReport(dir.path());
    keepFolderFromNowOn();
    fatalError("stop");
  });
  EXPECT_EQ(kept.exitCode, 1);
  EXPECT_TRUE(fs::is_directory(building + "/visualisations"));
}

TEST(NewReport, AnInterruptDuringTheRemovalOfAFailedEndWaitsUntilNothingIsLeft) {
  ScratchDir dir;
  const std::string building = newReportFolder(dir.path());
  const ChildResult r = runInChild([&] {
    startNewReport(dir.path());
    // Enough files for the removal to take a while.
    for (int i = 0; i < 20000; ++i) writeText(building + "/visualisations/components/f" + std::to_string(i), "x");
    std::thread failing([] { fatalError("stop"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the failed end is removing the folder
    raise(SIGINT);
    failing.join();
  });
  EXPECT_EQ(r.exitCode, -1) << r.err;  // ended by the interrupt
  EXPECT_FALSE(fs::exists(building));
}

TEST(ReplaceReport, MovesTheNewReportInAndLeavesNothingBeside) {
  ScratchDir dir;
  const std::string out = dir.path();
  makePart(out + "/visualisations", "old");
  makePart(out + "/textualOutput", "old");
  const ChildResult r = runInChild([&] {
    startNewReport(out);
    makePart(newReportFolder(out) + "/visualisations", "new");
    makePart(newReportFolder(out) + "/textualOutput", "new");
    replaceReport(out);
    fatalError("after the replacement");  // no longer removes anything
  });
  EXPECT_EQ(r.err, "[WARNING] Removing " + out + "/visualisations because path already exists (maybe previous "
                   "visualisations?). \n[WARNING] Removing " + out + "/textualOutput because path already exists "
                   "(maybe previous textual output?). \n\n\n[FATAL ERROR] after the replacement\n\n");
  EXPECT_EQ(whoIsAt(out + "/visualisations"), "new");
  EXPECT_EQ(whoIsAt(out + "/textualOutput"), "new");
  std::vector<std::string> entries;
  for (fs::directory_iterator it(out), end; it != end; ++it) entries.push_back(it->path().filename().string());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"textualOutput", "visualisations"}));

  // A first report replaces nothing and says nothing.
  ScratchDir first;
  const ChildResult f = runInChild([&] {
    startNewReport(first.path());
    replaceReport(first.path());
  });
  EXPECT_EQ(f.err, "");
  EXPECT_TRUE(fs::is_directory(first / "visualisations/components"));
  EXPECT_FALSE(fs::exists(newReportFolder(first.path())));
}

// Every state a killed replacement can leave: the old parts are moved aside one by one, then the
// new ones moved in one by one. Each part is given as where its old and new copies are.
TEST(FinishInterruptedReplacement, PutsOneWholeReportInPlace) {
  enum Place { kNowhere, kTarget, kAside, kBuilding };
  struct Part {
    Place oldCopy, newCopy;
  };
  struct Case {
    const char* what;
    Part visualisations, textualOutput;
    const char* expected;  // who is then at visualisations and textualOutput
  };
  const Case cases[] = {
      {"first old part moved aside", {kAside, kBuilding}, {kTarget, kBuilding}, "new new"},
      {"both old parts moved aside", {kAside, kBuilding}, {kAside, kBuilding}, "new new"},
      {"first new part moved in", {kAside, kTarget}, {kAside, kBuilding}, "new new"},
      {"both new parts moved in", {kAside, kTarget}, {kAside, kTarget}, "new new"},
      {"first report, moved in halfway", {kNowhere, kTarget}, {kNowhere, kBuilding}, "new new"},
      // The new copy lost (removed by hand): the old one goes back.
      {"new part lost", {kAside, kNowhere}, {kAside, kTarget}, "old new"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string out = dir.path();
    fs::create_directories(previousReportFolder(out));
    fs::create_directories(newReportFolder(out));
    for (const auto& [name, part] : {std::make_pair("visualisations", c.visualisations),
                                     std::make_pair("textualOutput", c.textualOutput)}) {
      const std::string places[] = {"", out + "/" + name, previousReportFolder(out) + "/" + name,
                                    newReportFolder(out) + "/" + name};
      if (part.oldCopy != kNowhere) makePart(places[part.oldCopy], "old");
      if (part.newCopy != kNowhere) makePart(places[part.newCopy], "new");
    }
    const ChildResult r = runInChild([&] { finishInterruptedReplacement(out); });
    EXPECT_EQ(r.exitCode, 0) << c.what;
    EXPECT_EQ(r.err, "[WARNING] Completing the replacement of the report in " + out +
                         ", which an interrupted run left unfinished.\n")
        << c.what;
    EXPECT_EQ(whoIsAt(out + "/visualisations") + " " + whoIsAt(out + "/textualOutput"), c.expected) << c.what;
    EXPECT_FALSE(fs::exists(previousReportFolder(out))) << c.what;
    EXPECT_FALSE(fs::exists(newReportFolder(out))) << c.what;
  }

  // No replacement under way: an unfinished new report and the report in place are left alone.
  ScratchDir dir;
  makePart(dir / "visualisations", "old");
  makePart(newReportFolder(dir.path()) + "/visualisations", "half");
  const ChildResult r = runInChild([&] { finishInterruptedReplacement(dir.path()); });
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(whoIsAt(dir / "visualisations"), "old");
  EXPECT_EQ(whoIsAt(newReportFolder(dir.path()) + "/visualisations"), "half");
}
