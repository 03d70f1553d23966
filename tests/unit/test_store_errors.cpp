// The graph library's store errors: its diagnostics recorded instead of shown, and their messages.
#include <gtest/gtest.h>
#include <cstdio>
#include <thread>
#include "ChildRun.hpp"
#include "step1/StoreErrors.hpp"

namespace {

// Used as a printf format: the one %d takes the error number, so a further percent sign would need
// doubling. The time ends in a line feed, which splits the #001 entry; its second line starts with
// a comma instead of an indent and still belongs to the diagnostic.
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

std::string diagnostic(int error) {
  // The buffer must stay larger than the filled-in text, or snprintf would cut the diagnostic's
  // end.
  char text[2048];
  std::snprintf(text, sizeof text, kDiagnostic, error);
  return text;
}

}  // namespace

TEST(StoreDiagnosticsFilter, DropsTheDiagnosticsAndRecordsTheFirstError) {
  StoreDiagnosticsFilter filter;
  const std::string text = "before\n" + diagnostic(28) + "after\n" + diagnostic(27) + "tail";
  std::string handedOn;
  // Pieces of 7 bytes split lines and diagnostics at arbitrary places, so the filter has to carry
  // its state from one call to the next.
  for (std::size_t i = 0; i < text.size(); i += 7) handedOn += filter.feed(text.substr(i, 7));
  // The text ends in "tail" without a line feed; finish hands on whatever the filter may still be
  // holding back.
  handedOn += filter.finish();
  EXPECT_EQ(handedOn, "before\nafter\ntail");
  const StoreFault fault = filter.takeFault();
  EXPECT_TRUE(fault.happened);
  // Error 28 (ENOSPC) came first, so the later 27 must not replace it.
  EXPECT_TRUE(fault.noSpace);
  EXPECT_EQ(fault.file, "/out/step1/graph.h5");
  // The reason comes from the #000 entry, while the file name stands in the #001 entry below it.
  EXPECT_EQ(fault.what, "driver write request failed");
  // Taking the fault also clears it, so a second call reports nothing.
  EXPECT_FALSE(filter.takeFault().happened);

  StoreDiagnosticsFilter limited;  // EFBIG: a file-size limit, not a full disk
  EXPECT_EQ(limited.feed(diagnostic(27)), "");
  const StoreFault cut = limited.takeFault();
  EXPECT_TRUE(cut.happened);
  EXPECT_FALSE(cut.noSpace);
  EXPECT_EQ(storeFaultMessage(cut, "/"), "Error writing file /out/step1/graph.h5");
  // Without a file name the message falls back on the reason and the folder passed as second
  // argument.
  EXPECT_EQ(storeFaultMessage(StoreFault{true, false, "", "unable to flush dataset"}, "/"),
            "The graph library's store failed (unable to flush dataset) while building the graph in /. Check that this "
            "folder can be written, then run TOVRIN again.");
}

TEST(StoreDiagnosticsFilter, ADiagnosticAfterAProgressLineWithoutLineEndIsDroppedToo) {
  // The progress of the library's hash build redraws itself with '\r' and ends no line.
  StoreDiagnosticsFilter filter;
  const std::string progress = "\r[Building BooPHF]  14.4 %\r[Building BooPHF]  14.5 %";
  // The diagnostic starts in the middle of a line here. It ends its own last line, so both line
  // feeds after it belong to the surrounding output and must remain.
  EXPECT_EQ(filter.feed(progress + diagnostic(28) + "\n\nnext\n"), progress + "\n\nnext\n");
  const StoreFault fault = filter.takeFault();
  EXPECT_TRUE(fault.noSpace);
  EXPECT_EQ(fault.file, "/out/step1/graph.h5");
}

TEST(StoreErrors, DiagnosticsPrintedOnStderrByAnyThreadAreRecordedNotShown) {
  // Runs in a child because recording acts on the stderr of the whole process.
  const ChildResult child = runInChild([] {
    startRecordingStoreErrors();
    std::thread worker([] { std::fputs(diagnostic(28).c_str(), stderr); });
    worker.join();
    std::fputs("a line of its own\n", stderr);
    const StoreFault fault = takeStoreFault();
    stopRecordingStoreErrors();
    std::fprintf(stderr, "%d %d %s\n", fault.happened, fault.noSpace, fault.file.c_str());
    std::fputs(diagnostic(28).c_str(), stderr);  // no longer recording
    // Prints 0: the first fault was already taken, and the second diagnostic went to stderr
    // unrecorded.
    std::fprintf(stderr, "%d\n", takeStoreFault().happened);
  });
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(child.err, "a line of its own\n1 1 /out/step1/graph.h5\n" + diagnostic(28) + "0\n");
}
