// The crash report of the graph build and its texts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <csignal>
#include <cstdio>
#include <exception>
#include <thread>
#include <boost/filesystem.hpp>
#include <gatb/system/api/Exception.hpp>
#include "ChildRun.hpp"
#include "common/DiskSpace.hpp"
#include "common/RemoveOnFailure.hpp"
#include "step1/GraphCrashGuard.hpp"
#include "step1/StoreErrors.hpp"

TEST(CrashReport, TellsAFullDiskOrALibraryCrash) {
  // The report is built with the folder before any crash; signal and free space are handed over
  // later, when the text is written into the caller's buffer.
  const CrashReport report("/data/out/step1");
  char text[2048];
  const struct {
    int signal;
    long long freeBytes;
    std::string expected;
  } cases[] = {
      {SIGSEGV, 0,
       "\n\n[FATAL ERROR] The disk holding /data/out/step1 is full (0 bytes free). Free some room on that disk, or give "
       "-output a folder on a disk with more room, then run TOVRIN again.\n\n"},
      {SIGBUS, 348160,
       "\n\n[FATAL ERROR] The disk holding /data/out/step1 is full (340 KB free). Free some room on that disk, or give "
       "-output a folder on a disk with more room, then run TOVRIN again.\n\n"},
      {SIGSEGV, kFullDiskMargin,
       "\n\n[FATAL ERROR] The graph library crashed (segmentation fault) while building the graph in /data/out/step1. "
       "Run TOVRIN again; if it crashes again, report the crash with the command line and the strains file.\n\n"},
      {SIGBUS, -1,
       "\n\n[FATAL ERROR] The graph library crashed (bus error) while building the graph in /data/out/step1. "
       "Run TOVRIN again; if it crashes again, report the crash with the command line and the strains file.\n\n"},
  };
  // Free space below the margin gives the full-disk text whatever the signal. At the margin, or
  // with -1 for unknown, the crash text names the signal: segmentation fault or bus error.
  for (const auto& c : cases)
    EXPECT_EQ(std::string(text, report.write(c.signal, c.freeBytes, text, sizeof text)), c.expected) << c.freeBytes;
  EXPECT_EQ(report.write(SIGSEGV, 0, text, 10), 10u);  // cut at the capacity

  // A file cut at the file-size limit is the cause, unless the disk is full too.
  const char* cut = "/data/out/step1/tmp/parts.0";
  // With room on the disk, a file that reached the size limit replaces the crash text. With 0
  // bytes free the same file is ignored and the full-disk text returns.
  EXPECT_EQ(std::string(text, report.write(SIGSEGV, kFullDiskMargin, text, sizeof text, cut)),
            "\n\n[FATAL ERROR] Error writing file /data/out/step1/tmp/parts.0\n\n");
  EXPECT_EQ(std::string(text, report.write(SIGSEGV, 0, text, sizeof text, cut)), cases[0].expected);

  // No free inode is a full disk too.
  EXPECT_EQ(std::string(text, report.write(SIGSEGV, 5 << 20, text, sizeof text, nullptr, 0)),
            "\n\n[FATAL ERROR] The disk holding /data/out/step1 is full (no free inodes). Free some room on that "
            "disk, or give -output a folder on a disk with more room, then run TOVRIN again.\n\n");
}

TEST(CrashReport, UnderAMemoryLimitTellsMemoryThatRanOutOrThatTheLimitMayBeTheCause) {
  MemoryLimit limit;
  // The limit is held in bytes, while ulimit -v counts in KB: 150 MB are 150 * 1024 = 153600, the
  // number both messages must show.
  limit.bytes = 150ULL << 20;
  const CrashReport report("/data/out/step1", limit);
  char text[2048];
  const std::string outOfMemory =
      "\n\n[FATAL ERROR] TOVRIN ran out of memory under the address-space limit of 150 MB (ulimit -v 153600). Run "
      "TOVRIN again with fewer -nb-cores, or with a higher limit.\n\n";
  // Near the limit, memory is the cause, also on a full disk.
  EXPECT_EQ(std::string(text, report.write(SIGSEGV, 0, text, sizeof text, nullptr, -1, 140LL << 20)), outOfMemory);
  // At 60 of 150 MB the limit is no proven cause, so the crash text stays and the limit is added
  // as a possible one.
  EXPECT_EQ(std::string(text, report.write(SIGSEGV, 5 << 20, text, sizeof text, nullptr, -1, 60LL << 20)),
            "\n\n[FATAL ERROR] The graph library crashed (segmentation fault) while building the graph in "
            "/data/out/step1. Run TOVRIN again; if it crashes again, report the crash with the command line and the "
            "strains file. TOVRIN and the programs it runs are limited to the address-space limit of 150 MB (ulimit "
            "-v 153600), which may be the cause: run TOVRIN again with a higher limit.\n\n");
}

TEST(FileAtSizeLimit, FindsAFileThatReachedTheLimitAnywhereBelowTheFolder) {
  ScratchDir scratch;
  const std::string step1 = scratch / "step1", deep = step1 + "/tmp/build/parts";
  boost::filesystem::create_directories(deep);
  writeText(step1 + "/graph.h5", std::string(3000, 'g'));
  writeText(deep + "/parts.0", std::string(4000, 'p'));
  writeText(deep + "/parts.1", std::string(100, 'p'));
  boost::filesystem::create_directories(scratch / "elsewhere");
  writeText(scratch / "elsewhere/big", std::string(9000, 'b'));
  boost::filesystem::create_directory_symlink(scratch / "elsewhere", step1 + "/link");  // not followed
  // The sizes 3000, 4000 and 100 let at most one file reach each limit, so the result does not
  // depend on the order in which the folder is listed. The limit 3500 shows that a larger file
  // matches too, and 4001 gives nothing although the linked folder holds 9000 bytes.
  const struct {
    unsigned long long limit;
    std::string found;
  } cases[] = {
      {4000, deep + "/parts.0"},  // a write beyond the limit leaves the file at exactly the limit
      {3500, deep + "/parts.0"},
      {4001, ""},
      {0, ""},  // no limit
  };
  char path[4096];
  for (const auto& c : cases)
    EXPECT_EQ(std::string(path, fileAtSizeLimit(step1.c_str(), c.limit, path, sizeof path)), c.found) << c.limit;
  // A folder that does not exist counts as no match; the search must not fail, as it serves a
  // report on another fault.
  EXPECT_EQ(fileAtSizeLimit((scratch / "missing").c_str(), 10, path, sizeof path), 0u);
}

TEST(GraphLibraryCrashGuard, ACrashOnAWorkerThreadEndsTheRunWithStatusOneAndRemovesTheFolder) {
  ScratchDir scratch;
  const std::string out = scratch / "out";
  const ChildResult child = runInChild([&] {
    mkdir(out.c_str(), 0755);
    mkdir((out + "/step1").c_str(), 0755);
    writeText(out + "/step1/graph.h5", "partial");
    // The folder is registered before the guard is set up, so that a crash during the guarded part
    // finds it ready for removal.
    removeFolderIfRunFails(out);
    // The guard covers the scope it lives in. It is declared before the thread and outlives the
    // join, so the worker's crash falls inside it.
    const GraphLibraryCrashGuard guard(out + "/step1");
    std::thread worker([] { std::raise(SIGSEGV); });
    worker.join();
  });
  // An exit status of 1 means that the guard caught the signal and ended the run itself; the
  // default action would have killed the child.
  EXPECT_EQ(child.exitCode, 1);
  // The scratch folder lies on a disk with room, so the crash is the library's.
  EXPECT_EQ(child.err, "\n\n[FATAL ERROR] The graph library crashed (segmentation fault) while building the graph in " +
                           out + "/step1. Run TOVRIN again; if it crashes again, report the crash with the command line "
                           "and the strains file.\n\n");
  EXPECT_FALSE(boost::filesystem::exists(out));
}

TEST(GraphLibraryCrashGuard, AnExceptionEscapingALibraryThreadIsToldAsTheStoreFaultItFollows) {
  // EFBIG: the store could not write its file (a file-size limit); the scratch disk has room.
  const std::string failedWrite =
      "HDF5-DIAG: Error detected in HDF5 (1.10.8) thread 1:\n"
      "  #000: ../../../src/H5FDsec2.c line 864 in H5FD__sec2_write(): file write failed: time = Sat Dec 19 15:47:59 "
      "2026\n"
      ", filename = '/data/out/step1/graph.h5', file descriptor = 4, errno = 27, error message = 'File too large', "
      "offset = 0\n"
      "    major: Low-level I/O\n";
  const struct {
    bool storeFault;
    int exitCode;
    std::string err;
  } cases[] = {
      {true, 1, "\n\n[FATAL ERROR] Error writing file /data/out/step1/graph.h5\n\n"},
      {false, 3, "handler before: HDF5 error (H5Dread), status -1\n"},  // nothing better known
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    const std::string out = scratch / "out";
    const ChildResult child = runInChild([&] {
      mkdir(out.c_str(), 0755);
      mkdir((out + "/step1").c_str(), 0755);
      removeFolderIfRunFails(out);
      // Stands for a terminate handler that was in place before the guard. It must be set first,
      // because the guard passes on to it when no store fault is known. Status 3 tells the two
      // ways out apart.
      std::set_terminate([] {
        try {
          // Inside a terminate handler, a bare throw raises the escaped exception again, which is
          // how its message can be read.
          throw;
        } catch (const gatb::core::system::Exception& e) {
          std::fprintf(stderr, "handler before: %s\n", e.getMessage());
        }
        // _exit does not flush the C streams, so pending text has to be written out first.
        std::fflush(stderr);
        _exit(3);
      });
      // Recording must be on before the diagnostic is printed, or the guard would have no fault to
      // report and the first case would end in the earlier handler.
      startRecordingStoreErrors();
      if (c.storeFault) std::fputs(failedWrite.c_str(), stderr);
      const GraphLibraryCrashGuard guard(out + "/step1");
      // An exception that leaves a thread's function calls std::terminate; join cannot pass it on.
      // The message is formatted to "HDF5 error (H5Dread), status -1", which appears in the second
      // case alone.
      std::thread worker([] { throw gatb::core::system::Exception("HDF5 error (%s), status %d", "H5Dread", -1); });
      worker.join();
    });
    EXPECT_EQ(child.exitCode, c.exitCode);
    EXPECT_EQ(child.err, c.err);
    // Removal is checked for the guard's own ending. The earlier handler leaves through _exit,
    // which runs no exit handlers, so nothing is asserted about the folder there.
    if (c.storeFault) EXPECT_FALSE(boost::filesystem::exists(out));
  }
}
