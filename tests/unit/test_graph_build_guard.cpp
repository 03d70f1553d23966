// The graph library's unreported faults: its store's diagnostics, the crash report and its texts.
#include <gtest/gtest.h>
#include <csignal>
#include <thread>
#include <sys/stat.h>
#include <boost/filesystem.hpp>
#include "ChildRun.hpp"
#include "common/DiskSpace.hpp"
#include "common/FailedRunCleanup.hpp"
#include "step1/GraphBuildGuard.hpp"

namespace {

std::string formatted(long long bytes) {
  char text[64];
  return std::string(text, formatReadableSize(bytes, text, sizeof text));
}

// This text is used as a printf format: the %d takes the errno, and any other percent sign added
// here would need doubling. The time ends with a line break of its own, so the part with the file
// name starts a new line without indentation, and the filter must still treat it as part of the
// diagnostic.
const char kDiagnostic[] =
    "HDF5-DIAG: Error detected in HDF5 (1.10.8) thread 1:\n"
    "  #000: ../../../src/H5FDint.c line 240 in H5FD_write(): driver write request failed\n"
    "    major: Virtual File Layer\n"
    "    minor: Write failed\n"
    "  #001: ../../../src/H5FDsec2.c line 864 in H5FD__sec2_write(): file write failed: time = Sat Dec 19 15:07:47 2026\n"
    ", filename = '/out/step1/graph.h5', file descriptor = 4, errno = %d, error message = 'No space left on device', "
    "buf = 0x55561055e168, total write size = 4096, bytes this sub-write = 4096, bytes actually written = "
    "18446744073709551615, offset = 0\n"
    "    major: Low-level I/O\n"
    "    minor: Write failed\n";

// Just the errno number varies; the quoted error message stays "No space left on device" for every
// value. A test with another number therefore shows that the number decides, not the text.
std::string diagnostic(int error) {
  char text[2048];
  std::snprintf(text, sizeof text, kDiagnostic, error);
  return text;
}

}  // namespace

TEST(FormatReadableSize, WritesTheTextOfReadableSize) {
  // Unit steps, both sides of 100 (one decimal or none), and exact halves, which round to even.
  const long long cases[] = {0,        1,          2,          1023,       1024,          1075,
                             1126,     1536,       102348,     102349,     102400,        348160,
                             1048063,  1048064,    1048575,    1048576,    13107200,      104805171,
                             104805172, 1073741823, 3328599654LL, 1099511627776LL * 5, 1099511627776LL * 2000};
  // Both functions must give the same text, so the expected value is computed and not written out;
  // the loop after it sweeps the range around the change from bytes to KB and from one decimal to
  // none.
  for (long long bytes : cases) EXPECT_EQ(formatted(bytes), readableSize(bytes)) << bytes;
  for (long long bytes = 1000; bytes < 300000; bytes += 97) ASSERT_EQ(formatted(bytes), readableSize(bytes)) << bytes;
}

TEST(CrashReport, TellsAFullDiskOrALibraryCrash) {
  const CrashReport report("/data/out/step1");
  char text[2048];
  // The free space decides before the signal does: 0 and 348160 bytes lie below the margin and
  // give the full-disk text for either signal. Exactly the margin, or -1 for an unknown amount,
  // gives the crash text, which names the signal.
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
  for (const auto& c : cases)
    EXPECT_EQ(std::string(text, report.write(c.signal, c.freeBytes, text, sizeof text)), c.expected) << c.freeBytes;
  // The result is the number of characters written, not the length the full text would have had,
  // so it can be used directly as a string length.
  EXPECT_EQ(report.write(SIGSEGV, 0, text, 10), 10u);  // cut at the capacity
}

TEST(StoreDiagnosticsFilter, DropsTheDiagnosticsAndRecordsTheFirstError) {
  StoreDiagnosticsFilter filter;
  // Two diagnostics with different errors stand between ordinary lines, and the text ends without
  // a line end. This checks that the first fault is kept and that the unfinished "tail" is not
  // lost.
  const std::string text = "before\n" + diagnostic(28) + "after\n" + diagnostic(27) + "tail";
  std::string handedOn;
  // Pieces of 7 characters are shorter than the opening word of a diagnostic, so the filter has to
  // recognise it across several calls.
  for (std::size_t i = 0; i < text.size(); i += 7) handedOn += filter.feed(text.substr(i, 7));
  // finish hands on what feed still holds back; without it an unfinished last line could be
  // dropped.
  handedOn += filter.finish();
  EXPECT_EQ(handedOn, "before\nafter\ntail");
  const StoreFault fault = filter.takeFault();
  EXPECT_TRUE(fault.happened);
  // True because errno 28 came first; the later diagnostic with 27 must not overwrite it. The
  // description likewise comes from entry #000, not from the deeper #001.
  EXPECT_TRUE(fault.noSpace);
  EXPECT_EQ(fault.file, "/out/step1/graph.h5");
  EXPECT_EQ(fault.what, "driver write request failed");
  // Taking the fault also clears it, so one fault is not reported twice.
  EXPECT_FALSE(filter.takeFault().happened);

  StoreDiagnosticsFilter limited;  // EFBIG: a file-size limit, not a full disk
  EXPECT_EQ(limited.feed(diagnostic(27)), "");
  const StoreFault cut = limited.takeFault();
  EXPECT_TRUE(cut.happened);
  EXPECT_FALSE(cut.noSpace);
  // A fault with a file name is told by that name. The next check covers one described just by the
  // store's own words, where the message gives those words and the folder.
  EXPECT_EQ(storeFaultMessage(cut, "/"), "Error writing file /out/step1/graph.h5");
  EXPECT_EQ(storeFaultMessage(StoreFault{true, false, "", "unable to flush dataset"}, "/"),
            "The graph library's store failed (unable to flush dataset) while building the graph in /. Check that this "
            "folder can be written, then run TOVRIN again.");
}

TEST(StoreErrors, DiagnosticsPrintedOnStderrByAnyThreadAreRecordedNotShown) {
  // Recording acts on the stderr of the whole process, so it runs in a child whose output can be
  // compared as a whole.
  const ChildResult child = runInChild([] {
    startRecordingStoreErrors();
    std::thread worker([] { std::fputs(diagnostic(28).c_str(), stderr); });
    // Joining before the next line fixes the order of the output and makes sure the diagnostic was
    // printed before the fault is taken.
    worker.join();
    std::fputs("a line of its own\n", stderr);
    const StoreFault fault = takeStoreFault();
    stopRecordingStoreErrors();
    std::fprintf(stderr, "%d %d %s\n", fault.happened, fault.noSpace, fault.file.c_str());
    std::fputs(diagnostic(28).c_str(), stderr);  // no longer recording
    // The earlier fault was already taken and recording has stopped, so this prints 0 and the
    // diagnostic before it appears unchanged.
    std::fprintf(stderr, "%d\n", takeStoreFault().happened);
  });
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(child.err, "a line of its own\n1 1 /out/step1/graph.h5\n" + diagnostic(28) + "0\n");
}

TEST(GraphLibraryCrashGuard, ACrashOnAWorkerThreadEndsTheRunWithStatusOneAndRemovesTheFolder) {
  ScratchDir scratch;
  const std::string out = scratch / "out";
  // The guard ends the process, so the crash has to happen in a child. mkdir makes one level at a
  // time, hence the parent first.
  const ChildResult child = runInChild([&] {
    mkdir(out.c_str(), 0755);
    mkdir((out + "/step1").c_str(), 0755);
    writeText(out + "/step1/graph.h5", "partial");
    removeOutputFolderIfRunFails(out);
    const GraphLibraryCrashGuard guard(out + "/step1");
    // raise sends the signal to the calling thread, so the handler runs on the worker and not on
    // the thread that set up the guard.
    std::thread worker([] { std::raise(SIGSEGV); });
    worker.join();
  });
  // Status 1 shows an orderly end by the guard: a child killed by the signal would not have exited
  // with a status at all.
  EXPECT_EQ(child.exitCode, 1);
  // The scratch folder lies on a disk with room, so the crash is the library's.
  EXPECT_EQ(child.err, "\n\n[FATAL ERROR] The graph library crashed (segmentation fault) while building the graph in " +
                           out + "/step1. Run TOVRIN again; if it crashes again, report the crash with the command line "
                           "and the strains file.\n\n");
  // The whole output folder must be gone, with the partial graph file in it, not just the step1
  // folder the guard was given.
  EXPECT_FALSE(boost::filesystem::exists(out));
}
