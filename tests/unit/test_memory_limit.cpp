// Memory that runs out, the memory limit it is told with, and writes that find no room.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <cerrno>
#include <fstream>
#include <new>
#include <thread>
#include <gatb/system/api/Exception.hpp>
#include "ChildRun.hpp"
#include "common/FullDiskReport.hpp"
#include "common/MemoryLimit.hpp"
#include "common/ToolFrame.hpp"
#include "common/Utils.hpp"
#include "step2/AssociationTest.hpp"

namespace {

// Sets the address-space limit of the (child) process to `kb` KB.
void limitAddressSpace(unsigned long long kb) {
  // The soft and the hard limit are set alike, so a process without privileges cannot raise them
  // again. setrlimit counts in bytes and ulimit -v in KB, hence the factor 1024.
  struct rlimit limit = {kb * 1024, kb * 1024};
  setrlimit(RLIMIT_AS, &limit);
}

const char kLimited[] =
    "\n\n[FATAL ERROR] TOVRIN ran out of memory under the address-space limit of 7.6 GB (ulimit -v 8000000). Run "
    "TOVRIN again with fewer -nb-cores, or with a higher limit.\n\n";

}  // namespace

TEST(MemoryLimit, TextsNameTheLimitAndTheFix) {
  MemoryLimit none, address, data;
  // 153600 KB are exactly 150 MB, so this limit is told in MB without decimals, while the 2 GB one
  // below (2097152 KB) is told in GB with one decimal.
  address.bytes = 153600ULL * 1024;
  data.bytes = 2ULL << 30;
  data.dataSize = true;
  EXPECT_EQ(outOfMemoryMessage(none),
            "TOVRIN ran out of memory. Run TOVRIN again with fewer -nb-cores, or on a machine with more memory.");
  EXPECT_EQ(outOfMemoryMessage(address),
            "TOVRIN ran out of memory under the address-space limit of 150 MB (ulimit -v 153600). Run TOVRIN again "
            "with fewer -nb-cores, or with a higher limit.");
  EXPECT_EQ(memoryLimitNote(data),
            "TOVRIN and the programs it runs are limited to the data-size limit of 2.0 GB (ulimit -d 2097152), which "
            "may be the cause: run TOVRIN again with a higher limit.");
  EXPECT_EQ(memoryLimitNote(none), "");

  // Near: within a tenth of the limit, and at least within 64 MB.
  const long long mb = 1 << 20;
  // A tenth of 1000 MB is 100 MB, more than 64 MB, so the border lies at 900 MB.
  address.bytes = 1000 * mb;
  EXPECT_FALSE(nearMemoryLimit(899 * mb, address));
  EXPECT_TRUE(nearMemoryLimit(901 * mb, address));
  // A tenth of 200 MB is only 20 MB, so the margin of 64 MB takes over and the border lies at 136
  // MB.
  address.bytes = 200 * mb;
  EXPECT_FALSE(nearMemoryLimit(135 * mb, address));
  EXPECT_TRUE(nearMemoryLimit(137 * mb, address));
  // A negative use is never near a limit, and without a limit even 1 TB in use is not.
  EXPECT_FALSE(nearMemoryLimit(-1, address));
  EXPECT_FALSE(nearMemoryLimit(1LL << 40, none));
  EXPECT_GT(addressSpaceInUse(), 0);

  for (const char* text : {"std::bad_alloc", "Pool reserve() failed for 5242880000 (+ 1088 extra for 4 cores) bytes",
                           "mmap: Cannot allocate memory"})
    EXPECT_TRUE(isOutOfMemoryText(text)) << text;
  // Running out of disk space must not be taken for running out of memory, since the advice to the
  // user differs.
  EXPECT_FALSE(isOutOfMemoryText("cannot open parts.0 No space left on device"));
}

TEST(MemoryLimit, TheLimitInForceIsTheTighterOne) {
  // A child process takes the limits, as they would otherwise stay in force for the tests that
  // follow in this process.
  ChildResult r = runInChild([] {
    // Asks for the limit once before it is lowered, so a value kept from this first call would
    // show up in the second answer. What it prints depends on the machine, so the check below
    // drops everything up to the first line end.
    std::cout << memoryLimit().bytes << "\n";
    limitAddressSpace(8000000);
    // 6 GB is less than the 8000000 KB (7.6 GB) of address space set above, so the data-size limit
    // is the one to be named.
    struct rlimit data = {6ULL << 30, 6ULL << 30};
    setrlimit(RLIMIT_DATA, &data);
    std::cout << memoryLimitText(memoryLimit()) << "\n";
  });
  EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), "the data-size limit of 6.0 GB (ulimit -d 6291456)\n");
}

TEST(MemoryLimit, MemoryThatRunsOutAnywhereEndsTheRunNamingTheLimit) {
  // bad_alloc out of the steps, a library exception that tells it, and one that leaves a worker thread.
  const std::function<void()> failures[] = {
      [] { runReportingErrors([] { throw std::bad_alloc(); }); },
      [] {
        runReportingErrors([] {
          throw gatb::core::system::Exception("Pool reserve() failed for %lld bytes", 5242880000LL);
        });
      },
      [] {
        // An exception that leaves a thread's function calls std::terminate, and no catch in the
        // main thread can see it. The handler therefore has to be in place before the worker
        // starts.
        routeTerminateThroughFatalError();
        std::thread worker([] { throw std::bad_alloc(); });
        worker.join();
      },
  };
  // Each failure ends its process, so each gets a child of its own, and all three must give the
  // same text and exit code.
  for (const auto& failure : failures) {
    ChildResult r = runInChild([&] {
      limitAddressSpace(8000000);
      // Comes after the limit is lowered, as the expected message names the lowered limit.
      prepareOutOfMemoryMessage();
      failure();
      // Goes to stderr so that a failure() that returns breaks the comparison with kLimited.
      std::cerr << "not reached";
    });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, kLimited);
  }
}

TEST(MemoryLimit, AChildThatFailsUnderALimitIsToldWithIt) {
  ChildResult r = runInChild([] {
    limitAddressSpace(8000000);
    // The command's status 3 appears in the message only; the run itself ends with 1. The note on
    // the limit follows the caller's own message.
    executeCommand("exit 3", false, "x does not work.");
  });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "\n\n[FATAL ERROR] Error executing exit 3. Exit status: 3\nMessage: x does not work.\nTOVRIN and the "
            "programs it runs are limited to the address-space limit of 7.6 GB (ulimit -v 8000000), which may be the "
            "cause: run TOVRIN again with a higher limit.\n\n\n");
}

TEST(FullDiskReport, OurWritesThatFindNoRoomNameTheDiskOfTheStep) {
  // /dev/full refuses every write with ENOSPC.
  ChildResult r = runInChild([] {
    // Has to stay in scope until the file is closed: the same writes without it, further down,
    // name the file instead of the step's disk.
    const FullDiskReport report("/data/out/step1", "Free some room.");
    std::ofstream out;
    openFileForWriting("/dev/full", out);
    out << std::string(100000, 'x');
    // By default a failed insertion only sets the stream's state, so a write error, also one of
    // text still in the buffer, has to be told when the file is closed.
    closeFileForWriting("/dev/full", out);
  });
  EXPECT_EQ(r.exitCode, 1);
  // rfind with position 0 tests for a prefix. The reason in the brackets is left out of the
  // comparison; the last 20 characters, from the closing bracket on, are checked separately.
  EXPECT_EQ(r.err.rfind("\n\n[FATAL ERROR] The disk holding /data/out/step1 is full (", 0), 0u) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - 20), "). Free some room.\n\n") << r.err;
  // Without a report in place, or for another error, the file is named.
  r = runInChild([] {
    std::ofstream out;
    openFileForWriting("/dev/full", out);
    out << std::string(100000, 'x');
    closeFileForWriting("/dev/full", out);
  });
  EXPECT_EQ(r.err, "\n\n[FATAL ERROR] Error writing file /dev/full\n\n");
  r = runInChild([] {
    const FullDiskReport report("/data/out/step1", "Free some room.");
    std::ofstream out;
    // A missing folder is no lack of room, so the message names the file and the system's reason
    // although a report is in place.
    openFileForWriting("/nonexistent/file", out);
  });
  EXPECT_EQ(r.err, "\n\n[FATAL ERROR] Error opening file /nonexistent/file: No such file or directory\n\n");
  EXPECT_EQ(noRoomMessage(EDQUOT, "/data/out/step1", "Free some room."),
            "The disk quota on the disk holding /data/out/step1 is used up (Disk quota exceeded). Free some room.");
}

TEST(ScriptFailedForWantOfRoom, OnlyAWriteThatFoundNoRoomBlamesTheDisk) {
  const std::string gemmaFailed = "GEMMA (/usr/bin/gemma) failed with exit status 1 and wrote no result file. Check";
  const std::string gemmaCut = "GEMMA (g) ended with exit status 0 but its result file /s/tmp/lmm.assoc.txt is cut: x";
  const std::string writeFailed = "Error writing file /s/tmp/relatedness.txt. Check that its disk has room";
  // In these cases a line that told of no room is enough by itself. A full disk alone counts only
  // when the reasons tell of a cut result or a failed write, not when GEMMA failed by itself or
  // when there are no reasons.
  const struct {
    std::string reasons;
    bool toldNoRoom, diskIsFull, expected;
  } cases[] = {
      {gemmaFailed, false, true, false},  // GEMMA's own error on a nearly full disk
      {gemmaFailed, true, false, true},   // a line said "No space left on device"
      {gemmaCut, false, true, true},      {gemmaCut, false, false, false},
      {writeFailed, false, true, true},   {writeFailed, false, false, false},
      {"", false, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scriptFailedForWantOfRoom(c.reasons, c.toldNoRoom, c.diskIsFull), c.expected)
        << c.reasons << " " << c.toldNoRoom << c.diskIsFull;
}
