// The output folder's path: what "-output" names on the file system, and the path the steps use.
#include <gtest/gtest.h>
#include <unistd.h>
#include <boost/filesystem.hpp>
#include "ChildRun.hpp"
#include "common/OutputPath.hpp"

namespace fs = boost::filesystem;

TEST(OutputPath, ResolvesDotNamesLinksAndMissingFoldersAsTheSystemWill) {
  ScratchDir scratch;
  // The scratch folder may itself be reached through a link. Without its canonical form the
  // expected paths could differ from the resolved ones in text alone.
  const std::string root = fs::canonical(scratch.path()).string();
  fs::create_directories(root + "/victim/deep");
  fs::create_directories(root + "/existing");
  writeText(root + "/afile", "x");
  fs::create_directory_symlink(root + "/victim/deep", root + "/link");
  fs::create_symlink(root + "/nowhere", root + "/dangling");
  // Relative paths are resolved against this folder, though the process never changes into it.
  const std::string work = root + "/victim";
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {"new/..", work},
      {"newsub/..", work},
      {"../victim/newsub/..", work},
      {"../newA/../existing", root + "/existing"},
      {"x/.", work + "/x"},
      {"./x", work + "/x"},
      {".", work},
      {"..", root},
      {"a/b/c", work + "/a/b/c"},
      {"a/b/../c", work + "/a/c"},
      {"deep//x/", work + "/deep/x"},
      {"../link/..", work},  // the link's own folder, not the one that holds the link
      {"../link/new", work + "/deep/new"},
      {"../dangling/x", root + "/dangling/x"},
      {"../afile/..", root + "/afile/.."},  // not a folder: the rest is kept as given
      {"/", "/"},
      {"/..", "/"},
      {root + "/existing/./y", root + "/existing/y"},
  };
  // Links are followed before ".." is applied: "../link/.." goes to victim/deep and up to victim,
  // where shortening the text alone would give the root folder.
  for (const auto& c : cases) EXPECT_EQ(resolvedPath(c.path, work), c.expected) << c.path;
}

TEST(OutputPath, TheStepsUseTheGivenTextUnlessItHoldsTwoDots) {
  ScratchDir scratch;
  const std::string root = fs::canonical(scratch.path()).string();
  // The working folder belongs to the whole process, so it is changed in a child.
  const ChildResult child = runInChild([&] {
    if (chdir(root.c_str()) != 0) _exit(2);
    // Without ".." the text stays relative and loses only "." names and trailing slashes, so
    // "a//b" keeps its double slash. A path with "..", or one with nothing but ".", becomes
    // absolute.
    const struct {
      const char* given;
      std::string used;
    } cases[] = {
        {"out", "out"},
        {"out///", "out"},
        {"a//b", "a//b"},
        {"/abs/out/", "/abs/out"},
        {"./out", "out"},
        {"x/.", "x"},
        {"a/./b/.", "a/b"},
        {"/abs/./out", "/abs/out"},
        {".", root},
        {"./", root},
        {"new/..", root},
        {"newA/../out", root + "/out"},
    };
    // Prints only the cases that differ, so empty output means that all agree and a failure lists
    // every wrong one.
    for (const auto& c : cases)
      if (outputFolderOfRun(c.given) != c.used) std::cout << c.given << " -> " << outputFolderOfRun(c.given) << "\n";
  });
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(child.out, "");
}

TEST(OutputPath, NamesLongerThanTheFileSystemAllowsAreFound) {
  const std::string longName(300, 'a');
  EXPECT_EQ(nameLongerThan(longName, 255), longName);
  EXPECT_EQ(nameLongerThan("out/" + longName + "/x", 255), longName);
  // A name of exactly 255 is allowed, and the length counts for each name, not for the path of 259
  // characters.
  EXPECT_EQ(nameLongerThan(std::string(255, 'b') + "/out", 255), "");
  EXPECT_EQ(nameLongerThan("a/bcd", 2), "bcd");
  EXPECT_TRUE(hasDotNames("a/./b"));
  EXPECT_TRUE(hasDotNames("a/.."));
  // Dots at the start or end of a longer name do not make it a dot name.
  EXPECT_FALSE(hasDotNames("a/.b/..c/b."));
}
