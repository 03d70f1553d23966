// Strain files that change while Step 1 runs: the messages, and the watched banks read through
// while their files are removed, replaced or rewritten (before they are opened or in the middle of
// a read).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>
#include <gatb/gatb_core.hpp>
#include "ChildRun.hpp"
#include "common/FileIdentity.hpp"
#include "common/Utils.hpp"
#include "step1/StrainBanks.hpp"
#include "step1/StrainFileWatch.hpp"

namespace {

const std::string kLeave = "Leave the strain files in place and unchanged while TOVRIN runs, then run again.";
const std::string kTruncated =
    "is truncated: its gzip data ends before its compressed stream does, so only part of its sequences could be "
    "read. Replace it with a complete, undamaged copy and run again.";

std::string fatal(const std::string& message) { return "\n\n[FATAL ERROR] " + message + "\n\n"; }

std::string fasta(int sequences, int length) {
  std::string text;
  unsigned state = 7;
  for (int i = 0; i < sequences; i++) {
    text += ">s" + std::to_string(i) + "\n";
    for (int p = 0; p < length; p++) text += "ACGT"[(state = state * 1103515245u + 12345u) >> 16 & 3];
    text += "\n";
  }
  return text;
}

std::string gzipped(const std::string& text) {
  ScratchDir dir;
  gzFile out = gzopen((dir / "x.gz").c_str(), "wb");
  gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
  gzclose(out);
  return readText(dir / "x.gz");
}

TEST(StrainFileWatch, MessagesForEachChange) {
  const Strain strain{"S1", "1", "/data/s1.fa.gz"};
  FileIdentity recorded;
  recorded.device = 1;
  recorded.inode = 2;
  recorded.size = 300;
  recorded.modifiedSeconds = 1000;
  FileIdentity gone;
  gone.error = ENOENT;
  FileIdentity otherFile = recorded, longer = recorded, touched = recorded;
  otherFile.inode = 3;
  longer.size = 301;
  touched.modifiedNanoseconds = 1;
  const std::string changed = "Strain S1: its file /data/s1.fa.gz changed while Step 1 was reading it. " + kLeave;
  struct Case {
    const char* name;
    FileIdentity now;
    std::string damage, message;
  } cases[] = {
      {"unchanged", recorded, "", ""},
      {"removed", gone, "",
       "Strain S1: its file /data/s1.fa.gz could no longer be read while Step 1 was running (No such file or "
       "directory). " + kLeave},
      {"replaced", otherFile, "", changed},
      {"grown", longer, "", changed},
      {"touched", touched, "", changed},
      {"replaced by a cut gzip file", otherFile, "is truncated: its gzip data ends before its compressed stream does, "
                                                 "so only part of its sequences could be read",
       "Strain S1: its file /data/s1.fa.gz " + kTruncated},
  };
  for (const Case& c : cases)
    EXPECT_EQ(strainFileChangeMessage(strain, recorded, c.now, c.damage), c.message) << c.name;
}

TEST(StrainFileWatch, WatchedBanksEndTheRunWhenTheirFileChanges) {
  const std::string plain = fasta(3, 200), compressed = gzipped(fasta(50, 2000));
  enum When { kBeforeOpening, kAfterTheFirstSequence };
  struct Case {
    const char* name;
    std::size_t strain;  // 0: plain FASTA, 1: gzip FASTA
    When when;
    std::function<void(const std::string&)> change;
    std::string message;  // what follows "Strain <id>: its file <path> "; empty: the read ends normally
  } cases[] = {
      {"unchanged", 0, kBeforeOpening, [](const std::string&) {}, ""},
      {"removed", 0, kBeforeOpening, [](const std::string& p) { std::remove(p.c_str()); },
       "could no longer be read while Step 1 was running (No such file or directory). " + kLeave},
      {"replaced by another file", 0, kBeforeOpening,
       [&](const std::string& p) {
         writeText(p + ".new", fasta(3, 201));
         std::rename((p + ".new").c_str(), p.c_str());
       },
       "changed while Step 1 was reading it. " + kLeave},
      {"replaced by a file the library refuses", 0, kBeforeOpening,
       [](const std::string& p) {
         writeText(p + ".new", "not a sequence file\n");
         std::rename((p + ".new").c_str(), p.c_str());
       },
       "changed while Step 1 was reading it. " + kLeave},
      {"rewritten while it is read", 0, kAfterTheFirstSequence,
       [](const std::string& p) { writeText(p, fasta(1, 50)); }, "changed while Step 1 was reading it. " + kLeave},
      {"gzip replaced by a cut copy", 1, kBeforeOpening,
       [&](const std::string& p) {
         writeText(p + ".new", compressed.substr(0, compressed.size() / 2));
         std::rename((p + ".new").c_str(), p.c_str());
       },
       kTruncated},
      {"gzip cut while it is read", 1, kAfterTheFirstSequence,
       [&](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), compressed.size() / 2), 0); }, kTruncated},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::vector<Strain> strains = {{"P", "0", dir / "p.fa"}, {"Z", "1", dir / "z.fa.gz"}};
    writeText(strains[0].path, plain);
    writeText(strains[1].path, compressed);
    const ChildResult run = runInChild([&] {
      watchStrainFiles(strains);
      const StrainBanks banks({strains[0].path, strains[1].path}, dir.path());
      if (c.when == kBeforeOpening) c.change(strains[c.strain].path);
      gatb::core::bank::IBank* bank = openWatchedStrain(banks, c.strain);
      LOCAL(bank);
      gatb::core::tools::dp::Iterator<gatb::core::bank::Sequence>* it = bank->iterator();
      LOCAL(it);
      int read = 0;
      for (it->first(); !it->isDone(); it->next())
        if (++read == 1 && c.when == kAfterTheFirstSequence) c.change(strains[c.strain].path);
      std::cout << read << " sequences";
    });
    if (c.message.empty()) {
      EXPECT_EQ(run.exitCode, 0) << c.name << run.err;
      EXPECT_EQ(run.out, "3 sequences") << c.name;
    } else {
      EXPECT_EQ(run.exitCode, 1) << c.name;
      EXPECT_EQ(run.err, fatal("Strain " + strains[c.strain].id + ": its file " + strains[c.strain].path + " " +
                               c.message))
          << c.name;
    }
  }
}

}  // namespace
