// File, folder and text helpers, and the executable's location.
#include <gtest/gtest.h>
#include <climits>
#include <cmath>
#include <cstdlib>
#include "ChildRun.hpp"
#include "common/Utils.hpp"
#include "common/whereami.hpp"

namespace fs = boost::filesystem;

// Only slashes at the end go; the doubled one inside "a//b" stays. A lone "/" becomes empty, so
// the root folder does not survive the call.
TEST(StripLastSlashIfExists, RemovesEveryTrailingSlash) {
  const std::pair<std::string, std::string> cases[] = {
      {"out", "out"}, {"out//", "out"}, {"/a/", "/a"}, {"/", ""}, {"", ""}, {"a/b///", "a/b"}, {"a//b", "a//b"}};
  for (const auto& c : cases) EXPECT_EQ(stripLastSlashIfExists(c.first), c.second) << c.first;
}

// n separators give n + 1 items, so an empty text still yields one empty item and ",a," yields
// three.
TEST(SplitAt, KeepsEveryItemEmptyOnesIncluded) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {""}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {",a,", {"", "a", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitAt(c.first, ','), c.second) << c.first;
}

TEST(IsNumber, ReadsTheLeadingNumberInTheClassicLocale) {
  // The text needs only to start with a number: "1x" reads as 1, and "1,5" stops at the comma.
  // Without a number the value is 0. Numbers out of range, too large or too small, are refused
  // instead of becoming infinity or 0.
  struct Case {
    std::string text;
    bool isNumber;
    double value;
  } cases[] = {
      {"1.5", true, 1.5},   {"1x", true, 1},      {"0x10", true, 16},   {"  -2e3", true, -2000},
      {".5", true, 0.5},    {"1,5", true, 1},     {"NA", false, 0},     {"na", false, 0},
      {"", false, 0},       {"x1", false, 0},     {"1e400", false, 0},  {"-1e400", false, 0},
      {"1e-400", false, 0},
  };
  for (const Case& c : cases) {
    const std::pair<double, bool> r = is_number(c.text);
    EXPECT_EQ(r.second, c.isNumber) << c.text;
    EXPECT_EQ(r.first, c.value) << c.text;
  }
  // The length includes leading blanks, so "  -2e3" gives 2 + 4 = 6. An exponent letter without
  // digits is left out: "+.5e" gives 3. No number gives 0.
  const std::pair<std::string, std::size_t> prefixes[] = {
      {"1.5", 3}, {"1x", 1}, {"0x1.8p", 5}, {"  -2e3", 6}, {"+.5e", 3}, {"0,7", 1}, {"NA", 0}, {"1e400", 0}};
  for (const auto& p : prefixes) EXPECT_EQ(numberPrefixLength(p.first), p.second) << p.first;
}

TEST(NumberTexts, ShortestTextReadsBackExactly) {
  // A third needs 16 digits to read back as the same double, while 0.1 needs only one.
  const std::pair<double, std::string> cases[] = {
      {0, "0"}, {1, "1"}, {0.5, "0.5"}, {16.3125, "16.3125"}, {0.1, "0.1"}, {-2500, "-2500"},
      {1e-05, "1e-05"}, {1.0 / 3, "0.3333333333333333"}, {123456789012.0, "123456789012"},
      {1e20, "1e+20"}, {0.000125, "0.000125"}};
  for (const auto& c : cases) EXPECT_EQ(shortestText(c.first), c.second) << c.second;
}

TEST(NumberTexts, WholeNumbersOnly) {
  // Unlike is_number(), these readers want the whole text to be the number, without blanks around
  // it. "99999999999999999999" does not fit a long long but still reads as the real 1e20, and
  // "0x10" is accepted as a real only.
  struct Case {
    std::string text;
    bool integer;
    long long n;
    bool real;
    double x;
  } cases[] = {
      {"31", true, 31, true, 31},         {"-5", true, -5, true, -5},          {"+7", true, 7, true, 7},
      {"0", true, 0, true, 0},            {"31abc", false, 0, false, 0},       {"3.5", false, 0, true, 3.5},
      {"abc", false, 0, false, 0},        {"", false, 0, false, 0},            {" 31", false, 0, false, 0},
      {"31 ", false, 0, false, 0},        {"0x10", false, 0, true, 16},        {"1e-3", false, 0, true, 0.001},
      {"0,7", false, 0, false, 0},        {".5", false, 0, true, 0.5},         {"nan", false, 0, false, 0},
      {"inf", false, 0, false, 0},        {"1e400", false, 0, false, 0},
      {"99999999999999999999", false, 0, true, 1e20},
  };
  for (const Case& c : cases) {
    // Both start at 0 for each case, and a refused text must leave 0 there.
    long long n = 0;
    double x = 0;
    EXPECT_EQ(readWholeInteger(c.text, n), c.integer) << c.text;
    EXPECT_EQ(n, c.n) << c.text;
    EXPECT_EQ(readWholeReal(c.text, x), c.real) << c.text;
    EXPECT_EQ(x, c.x) << c.text;
  }
  // is_number() accepts these words although readWholeReal() refuses "nan" and "inf", so a caller
  // that needs a finite value has to test for it separately.
  for (const char* word : {"nan", "NaN", "INF", "-Infinity"}) {
    const std::pair<double, bool> r = is_number(word);
    EXPECT_TRUE(r.second) << word;
    EXPECT_FALSE(std::isfinite(r.first)) << word;
  }
}

TEST(ReverseComplement, ExchangesBasesKeepingCase) {
  // Upper-case 'N' and '*' stay as they are, while other characters without a complement,
  // lower-case 'n' among them, become '?'.
  const std::pair<std::string, std::string> cases[] = {
      {"ACGTn*", "*?ACGT"}, {"acgN", "Ncgt"}, {"", ""}, {"AAAC", "GTTT"}, {"xR-", "???"}};
  for (const auto& c : cases) EXPECT_EQ(reverse_complement(c.first), c.second) << c.first;
}

TEST(LineHelpers, CountAndSplitAtLineFeeds) {
  // The count is of line feeds, not of lines: "a\nb" holds two lines but counts 1. A carriage
  // return stays in its line, so a line ending in "\r\n" is not empty even without other text.
  struct Case {
    std::string content;
    int lineFeeds;
    std::vector<std::string> nonEmptyLines;
  } cases[] = {
      {"", 0, {}},
      {"a\nb", 1, {"a", "b"}},
      {"a\nb\n", 2, {"a", "b"}},
      {"x\n\ny\r\n", 3, {"x", "y\r"}},
      {"\n\n\n", 3, {}},
      {"  \n\r\n", 2, {"  ", "\r"}},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    writeText(dir / "f", c.content);
    EXPECT_EQ(getNbLinesInFile(dir / "f"), c.lineFeeds);
    EXPECT_EQ(getVectorStringFromFile(dir / "f"), c.nonEmptyLines);
    EXPECT_EQ(readFileAsString((dir / "f").c_str()), c.content);
  }
  // The length is given because the text holds a zero byte, at which a plain literal would be cut.
  // The reader must neither stop there nor translate line ends.
  const std::string binary("a\0b\r\n\xff", 6);
  writeText(dir / "bin", binary);
  EXPECT_EQ(readFileAsString((dir / "bin").c_str()), binary);
}

TEST(FileHelpers, AFileThatDoesNotOpenEndsTheRun) {
  ScratchDir dir;
  // The parent folder is missing too, so opening for writing fails as well and not only opening
  // for reading.
  const std::string missing = dir / "missing/file";
  const std::string expected = "\n\n[FATAL ERROR] Error opening file " + missing + ": No such file or directory\n\n";
  for (int which = 0; which < 5; ++which) {
    // Each helper ends its process, so each of the five gets its own child.
    ChildResult r = runInChild([&] {
      std::ifstream in;
      std::ofstream out;
      switch (which) {
        case 0: openFileForReading(missing, in); break;
        case 1: openFileForWriting(missing, out); break;
        case 2: getNbLinesInFile(missing); break;
        case 3: getVectorStringFromFile(missing); break;
        case 4: readFileAsString(missing.c_str()); break;
      }
    });
    EXPECT_EQ(r.exitCode, 1) << which;
    EXPECT_EQ(r.err, expected) << which;
  }
}

TEST(Folders, CreateFolderMakesParentsAndLeavesExistingEntriesAlone) {
  ScratchDir dir;
  createFolder(dir / "a/b/c");
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  writeText(dir / "a/b/c/keep", "k");
  // A second call on an existing folder must keep what is in it.
  createFolder(dir / "a/b/c");
  EXPECT_EQ(readText(dir / "a/b/c/keep"), "k");
  writeText(dir / "file", "f");
  // A plain file at the path is left as it is and the call still returns normally, so a return
  // alone does not prove that a folder is there.
  ChildResult r = runInChild([&] { createFolder(dir / "file"); });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readText(dir / "file"), "f");
}

TEST(Folders, RemoveOldAndCreateFolderWarnsAndEmpties) {
  ScratchDir dir;
  const std::string target = dir / "vis";
  // Nothing exists yet, so the folder is made without a warning.
  ChildResult fresh = runInChild([&] { removeOldAndCreateFolder(target, "why"); });
  EXPECT_EQ(fresh.err, "");
  EXPECT_TRUE(fs::is_directory(target));

  createFolder(target + "/sub");
  writeText(target + "/sub/old", "old");
  // The child shares the file system with the test, so the emptied folder can be checked from here
  // afterwards.
  ChildResult renewed = runInChild([&] { removeOldAndCreateFolder(target, "maybe previous visualisations?"); });
  EXPECT_EQ(renewed.exitCode, 0);
  EXPECT_EQ(renewed.err,
            "[WARNING] Removing " + target + " because path already exists (maybe previous visualisations?). \n");
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_TRUE(fs::is_empty(target));
}

TEST(CopyDirectoryRecursively, CopiesTheTreeWithLinks) {
  ScratchDir dir;
  createFolder(dir / "src/a/b");
  createFolder(dir / "src/empty");
  writeText(dir / "src/top.txt", "top");
  writeText(dir / "src/a/b/deep.bin", std::string("x\0y", 3));
  // The link's target is relative and must be copied as text, so that the copied link leads to the
  // copied file and not back into the source.
  fs::create_symlink("a/b/deep.bin", dir / "src/link");
  fs::create_directory_symlink("a", dir / "src/dirlink");

  // A doubled or trailing '/' in the source's text must not change where the copies land.
  copyDirectoryRecursively(dir.path() + "//src", dir / "dst");
  copyDirectoryRecursively(dir.path() + "/src/", dir / "dst2");
  EXPECT_EQ(readText(dir / "dst2/a/b/deep.bin"), std::string("x\0y", 3));
  // This is where the file would land if the trailing '/' made the relative path lose its
  // separator: "dst2" followed directly by "top.txt".
  EXPECT_FALSE(fs::exists(dir.path() + "/dst2top.txt"));
  EXPECT_EQ(readText(dir / "dst/top.txt"), "top");
  EXPECT_EQ(readText(dir / "dst/a/b/deep.bin"), std::string("x\0y", 3));
  EXPECT_TRUE(fs::is_directory(dir / "dst/empty"));
  EXPECT_TRUE(fs::is_symlink(dir / "dst/link"));
  EXPECT_EQ(fs::read_symlink(dir / "dst/link").string(), "a/b/deep.bin");
  // A link to a folder stays a link; its contents are not copied a second time.
  EXPECT_TRUE(fs::is_symlink(dir / "dst/dirlink"));
}

TEST(CopyDirectoryRecursively, RefusesBadSourceAndExistingDestination) {
  ScratchDir dir;
  createFolder(dir / "src");
  writeText(dir / "src/f", "f");
  createFolder(dir / "dst");
  writeText(dir / "file", "");
  struct Case {
    std::string source, destination, expected;
  } cases[] = {
      {dir / "src", dir / "dst", "Destination directory " + (dir / "dst") + " already exists"},
      {dir / "missing", dir / "new", "Source directory " + (dir / "missing") + " does not exist or is not a directory"},
      {dir / "file", dir / "new", "Source directory " + (dir / "file") + " does not exist or is not a directory"},
  };
  for (const Case& c : cases) {
    ChildResult r = runInChild([&] { copyDirectoryRecursively(c.source, c.destination); });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "\n\n[FATAL ERROR] " + c.expected + "\n\n");
  }
  // A refusal comes before any change: the existing destination stays empty and no new one is
  // made.
  EXPECT_TRUE(fs::is_empty(dir / "dst"));
  EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST(CopyFile, CopiesBytesAndPermissionsAndRefusesWhatItCannotDo) {
  ScratchDir dir;
  std::string big(300000, 'a');
  // The pattern repeats every 251 bytes, a prime, so it does not line up with power-of-two blocks,
  // and a block copied to the wrong place would show. It also contains zero bytes.
  for (std::size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7919 % 251);
  writeText(dir / "big", big);
  // The execute bit is not set on a newly written file by default, so finding it on the copy shows
  // that the permissions were carried over.
  fs::permissions(dir / "big", fs::owner_read | fs::owner_write | fs::owner_exe);
  copyFile(dir / "big", dir / "copy");
  EXPECT_EQ(readText(dir / "copy"), big);
  EXPECT_EQ(fs::status(dir / "copy").permissions(), fs::owner_read | fs::owner_write | fs::owner_exe);

  writeText(dir / "small", "new");
  // Failures here are thrown as exceptions and do not end the process, so a caller can handle
  // them.
  EXPECT_THROW(copyFile(dir / "small", dir / "copy"), fs::filesystem_error);  // exists, no overwrite
  EXPECT_EQ(readText(dir / "copy"), big);
  copyFile(dir / "small", dir / "copy", true);
  // Three bytes replace 300000, so the old content must be cut off and not just overwritten at the
  // start.
  EXPECT_EQ(readText(dir / "copy"), "new");

  EXPECT_THROW(copyFile(dir / "missing", dir / "x"), fs::filesystem_error);
  EXPECT_THROW(copyFile(dir / "small", dir / "no/such/folder/x"), fs::filesystem_error);
  createFolder(dir / "folder");
  EXPECT_THROW(copyFile(dir / "folder", dir / "y"), fs::filesystem_error);
  // The refused folder must not leave an empty file behind.
  EXPECT_FALSE(fs::exists(dir / "y"));
}

TEST(CloseFileForWriting, AFullDeviceEndsTheRun) {
  // /dev/full takes the open but fails every write that reaches it.
  for (int kind = 0; kind < 2; kind++) {
    ChildResult r = runInChild([&] {
      if (kind == 0) {
        std::ofstream stream;
        openFileForWriting("/dev/full", stream);
        // More than a stream usually buffers, so a write already fails before the close, and the
        // closing function must notice the earlier error.
        stream << std::string(100000, 'x');
        closeFileForWriting("/dev/full", stream);
      } else {
        FILE* file = std::fopen("/dev/full", "w");
        // One byte stays in the buffer, so the failure appears only when closing flushes it.
        std::fputs("x", file);
        closeFileForWriting("/dev/full", file);
      }
    });
    EXPECT_EQ(r.exitCode, 1) << kind;
    EXPECT_EQ(r.err, "\n\n[FATAL ERROR] Error writing file /dev/full\n\n") << kind;
  }
}

TEST(Whereami, GivesTheRealFolderOfTheRunningExecutable) {
  char resolved[PATH_MAX];
  // The expected path is worked out separately, with links resolved, so that it can be compared
  // with both functions.
  ASSERT_NE(realpath("/proc/self/exe", resolved), nullptr);
  const std::string exe = resolved;
  EXPECT_EQ(getDirWhereTOVRINIsInstalled(), exe.substr(0, exe.rfind('/')));

  // Without a buffer the call only tells the length, which excludes a terminating zero. A caller
  // can ask first, allocate that many bytes and call again.
  const int length = wai_getExecutablePath(nullptr, 0, nullptr);
  EXPECT_EQ(length, static_cast<int>(exe.size()));
  std::string small(4, '#');
  EXPECT_EQ(wai_getExecutablePath(&small[0], 4, nullptr), length);  // too small: nothing copied
  EXPECT_EQ(small, "####");
  std::string buffer(length, '#');
  int lastSlash = -1;
  // A buffer of exactly that length is enough. The last argument receives the index of the final
  // '/', which is also the length of the folder's path: for "/a/b" it would be 2.
  EXPECT_EQ(wai_getExecutablePath(&buffer[0], length, &lastSlash), length);
  EXPECT_EQ(buffer, exe);
  EXPECT_EQ(lastSlash, static_cast<int>(exe.rfind('/')));
}
