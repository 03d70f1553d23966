// How Step 3 tells a failed write: the fault in a program's words, the verdict on the disk, and the
// paths and folders its messages name.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <cerrno>
#include <csignal>
#include "ChildRun.hpp"
#include "step3/WriteFailures.hpp"

// Pairs one line of program output with the fault it must give. The cases fix how the match
// behaves: letter case doesn't matter ("No space" and "no space" both count), an exceeded quota
// counts as NoRoom, and a specific reason beats a general one, so "cat: write error: File too
// large" is TooLarge while a bare "write error" is only Failed. "Input doesn't start with" must
// not be taken for "Input/output error".
TEST(WriteFaultInWords, ReadsTheProgramsOwnWords) {
  const std::pair<const char*, WriteFault> cases[] = {
      {"BLAST Database creation error: mdb_txn_commit: No space left on device", WriteFault::NoRoom},
      {"Error: mdb_env_open: No space left on device", WriteFault::NoRoom},
      {"cannot write the preview /o/p.png: ENOSPC: no space left on device, write", WriteFault::NoRoom},
      {"write failed: Disk quota exceeded", WriteFault::NoRoom},
      {"cat: write error: File too large", WriteFault::TooLarge},
      {"cannot write the preview /o/p.png: EFBIG: file too large, write", WriteFault::TooLarge},
      {"  what():  mdb_txn_commit: Input/output error", WriteFault::Failed},
      {"  what():  basic_ios::clear: iostream error", WriteFault::Failed},
      {"sh: 1: echo: echo: I/O error", WriteFault::Failed},
      {"tr: write error", WriteFault::Failed},
      {"BLAST Database creation error: Input doesn't start with a defline or comment around line 1", WriteFault::None},
      {"GSL ERROR: function value is not finite", WriteFault::None},
      {"", WriteFault::None},
  };
  for (const auto& c : cases) EXPECT_EQ(writeFaultInWords(c.first), c.second) << c.first;
}

TEST(WriteFaultOfChild, TakesTheStrongestLineAndABusError) {
  CommandEnd end;
  // Raw wait status, not an exit code: the low seven bits hold the signal number.
  end.waitStatus = 6;  // ended by SIGABRT
  // NoRoom stands on the second line, after a plain Failed, so stopping at the first line with a
  // fault would give the wrong answer.
  end.errorLines = {"BLAST Database creation error: mdb_txn_commit: Input/output error",
                    "BLAST Database creation error: mdb_txn_commit: No space left on device", "free(): double free"};
  EXPECT_EQ(writeFaultOfChild(end), WriteFault::NoRoom);
  end.errorLines = {"terminate called after throwing an instance of 'std::__ios_failure'",
                    "  what():  basic_ios::clear: iostream error"};
  EXPECT_EQ(writeFaultOfChild(end), WriteFault::Failed);
  // lmdb writes through memory: on a full tmpfs it dies of a bus error without a word.
  end.errorLines = {};
  // With no error lines left, the signal in the status is the only evidence of a fault.
  end.waitStatus = SIGBUS;
  EXPECT_EQ(writeFaultOfChild(end), WriteFault::Failed);
  // An exit code sits in the second byte of a wait status, so code 1 is 256. A plain failing exit
  // without words is no write fault.
  end.waitStatus = 1 << 8;  // exit code 1
  EXPECT_EQ(writeFaultOfChild(end), WriteFault::None);
}

TEST(JudgeFailedWrite, BlamesTheDiskOnlyWhenAWriteFoundNoRoom) {
  const long long MB = 1024 * 1024;
  struct Case {
    WriteFault fault;
    // A freeBytes of -1 means unknown and a limit of -1 means none. Both must be ruled out before
    // comparing: in the last row -1 is below both the 10 bytes to write and the 1 MB mark, yet the
    // disk isn't blamed.
    long long freeBytes, limit, aboutToWrite;
    WriteVerdict verdict;
  } cases[] = {
      {WriteFault::NoRoom, 50 * MB, -1, 0, WriteVerdict::DiskFull},      // the words say so
      {WriteFault::TooLarge, 0, -1, 0, WriteVerdict::FileTooLarge},
      {WriteFault::None, 4096, -1, 5000, WriteVerdict::DiskFull},        // less room than needed
      {WriteFault::None, 4096, -1, 4096, WriteVerdict::NotTheDisk},
      {WriteFault::None, 50 * MB, 1000, 5000, WriteVerdict::FileTooLarge},  // beyond the limit
      {WriteFault::None, 50 * MB, 5000, 5000, WriteVerdict::NotTheDisk},
      {WriteFault::Failed, MB - 1, -1, 0, WriteVerdict::DiskFull},      // a failed write, little room
      {WriteFault::Failed, MB, -1, 0, WriteVerdict::NotTheDisk},
      // Another fault on a nearly full disk is not the disk's.
      {WriteFault::None, 0, -1, 0, WriteVerdict::NotTheDisk},
      {WriteFault::Failed, -1, -1, 10, WriteVerdict::NotTheDisk},       // free space unknown
  };
  for (const Case& c : cases)
    EXPECT_EQ(judgeFailedWrite(c.fault, c.freeBytes, c.limit, c.aboutToWrite), c.verdict)
        << static_cast<int>(c.fault) << " " << c.freeBytes << " " << c.limit << " " << c.aboutToWrite;
}

TEST(ReportPaths, AFileOfTheReportBeingBuiltIsNamedAtItsFinalPlace) {
  // Only a whole folder name is dropped, so the look-alike ending in "reports" stays. Where the
  // name occurs twice only the last one goes, since the output folder may itself lie inside a
  // folder of that name.
  const std::pair<const char*, const char*> finalPaths[] = {
      {"out/.TOVRIN_new_report/visualisations/components/comp_0.html", "out/visualisations/components/comp_0.html"},
      {"/a/.TOVRIN_new_report/x/.TOVRIN_new_report/textualOutput/t.tsv", "/a/.TOVRIN_new_report/x/textualOutput/t.tsv"},
      {"out/step3/tmp/nodes_comp_0.fasta", "out/step3/tmp/nodes_comp_0.fasta"},
      {"out/.TOVRIN_new_reports/v", "out/.TOVRIN_new_reports/v"},
  };
  for (const auto& c : finalPaths) EXPECT_EQ(finalReportPath(c.first), c.second) << c.first;
  // For a report being built, the folder is the one holding the build folder, however deep the
  // file lies; for other files it is the parent. The root stays "/" and a bare name gives ".".
  const std::pair<const char*, const char*> folders[] = {
      {"out/.TOVRIN_new_report/visualisations/components/lib/a.js", "out"},
      {"/.TOVRIN_new_report/visualisations/index.html", "/"},
      {"out/step3/tmp/nodes_comp_0.fasta.blastnOut", "out/step3/tmp"},
      {"file", "."},
  };
  for (const auto& c : folders) EXPECT_EQ(diskFolderOf(c.first), c.second) << c.first;
}

// The call ends its process, so each case runs in a child whose exit code and error output are
// then compared.
TEST(StopOnFailedWrite, NamesTheFullDiskOrTheFileAtItsFinalPlace) {
  const std::string fix =
      " Step 3 could not write its files there. Free some space on that disk, then run TOVRIN again with -skip2 (it "
      "reuses the results of Steps 1 and 2).";
  // Linux reports no free space for /proc, which gives the full-disk message without filling a
  // disk.
  ChildResult full = runInChild([] { stopOnFailedWrite("/proc/.TOVRIN_new_report/visualisations/index.html", ENOSPC); });
  EXPECT_EQ(full.exitCode, 1);
  EXPECT_EQ(full.err, "\n\n[FATAL ERROR] The disk holding /proc is full (0 bytes free)." + fix + "\n\n");
  // EFBIG names the file even though /proc shows 0 bytes free: the error number outweighs the free
  // space.
  ChildResult tooLarge = runInChild([] { stopOnFailedWrite("/proc/.TOVRIN_new_report/textualOutput/t.tsv", EFBIG); });
  EXPECT_EQ(tooLarge.err, "\n\n[FATAL ERROR] Error writing file /proc/textualOutput/t.tsv\n\n");
  // No room for a write where the disk has room (a full device, a quota): the file and the reason.
  ScratchDir dir;
  // This case needs free room on the disk of the scratch folder; on a full one the message would
  // name the disk instead.
  const std::string file = dir / ".TOVRIN_new_report/visualisations/index.html";
  ChildResult device = runInChild([&] { stopOnFailedWrite(file, ENOSPC); });
  EXPECT_EQ(device.err, "\n\n[FATAL ERROR] Error writing file " + (dir / "visualisations/index.html") +
                            ": No space left on device\n\n");
}
