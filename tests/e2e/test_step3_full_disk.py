"""Step 3 with annotation databases on a nearly full disk: the output folder, holding a first report,
lies on a small tmpfs, and a filler file leaves a set amount of free space. Each amount stops the run
at another write of Step 3 (the join of a database, makeblastdb, a search, a page, the web libraries,
the joined tables), which used to end with the failed command, a child's crash text or Boost's copy
error naming the unfinished report. Each must now end with status 1 and the one message that names
the full disk and the -skip2 re-run, and leave the first report byte for byte.

Mounting a tmpfs needs root; without it (or when the mount is refused) the test is skipped and says why.
"""
import os
import random
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import TmpfsCase, run_tovrin, write_strains_file_of_step1  # noqa: E402
from test_report import COUNTERS, LIB, make_step_files, write  # noqa: E402
from test_report_replacement import snapshot  # noqa: E402

# Free space left (KB) -> where the run stops and the folder that the message names (below the output
# folder). The amounts lie inside the windows measured for this fixture (run this file with
# TOVRIN_SCAN=0,100,200,... to see them); the write each one hits is named after it.
CASES = [
    (0, "nucl echo", "step3"),              # the newline file
    (450, "nucl cat", "step3"),             # the joined nucleotide database
    (1250, "nucl tr", "step3"),             # its blank-free copy
    (1950, "nucl makeblastdb", "step3"),    # makeblastdb's files (no room in lmdb, then its crash)
    (3450, "prot makeblastdb", "step3"),
    (3792, "comp_0 blastn", "step3/tmp"),   # the output of the searches
    (3872, "comp_0 blastx", "step3/tmp"),
    (4000, "comp_0 report", ""),            # the first component page
    (4600, "comp_0 report", ""),            # the copy of the web libraries beside it
    (5930, "previews", ""),                 # the placeholder pictures, copied by several workers
    (6080, "index", ""),                    # the joined tables
]
# With previews, the pictures that the page renderer writes once every page is written.
PREVIEW_CASE = (5930, "previews", "")
OUT_ENTRIES = [".TOVRIN_lock", "step1", "step2", "step3", "textualOutput", "visualisations"]

# A codon of each amino acid but the stops, so that every unitig translates in full.
CODONS = [a + b + c for a in "ACGT" for b in "ACGT" for c in "ACGT" if a + b + c not in ("TAA", "TAG", "TGA")]
AMINO = dict(zip([a + b + c for a in "TCAG" for b in "TCAG" for c in "TCAG"],
                 "FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"))


def translate(dna):
    return "".join(AMINO[dna[i:i + 3]] for i in range(0, len(dna) - 2, 3))


def make_databases(folder, unitigs, rng):
    """Nucleotide and protein databases in which every unitig has many hits with long tagged headers,
    so that each write of Step 3 needs room enough to be hit on its own."""
    nc, pt = os.path.join(folder, "nc.fa"), os.path.join(folder, "pt.fa")
    write(nc, "".join(">nc%d TOVRIN_general_tag=General annotation %d;TOVRIN_specific_tag=Specific annotation %d;"
                      "TOVRIN_note_tag=%s\n%s\n" % (i, i % 7, i, "n" * 100,
                                                    "".join(rng.choice("ACGT") for _ in range(50)) + unitigs[i % 8])
                      for i in range(1500)))
    write(pt, "".join(">pt%d TOVRIN_general_tag=Protein %d;TOVRIN_specific_tag=Protein annotation %d;"
                      "TOVRIN_note_tag=%s\n%s\n" % (i, i % 5, i, "1-2-" * 25, translate(unitigs[i % 8]))
                      for i in range(1500)))
    return nc, pt


def disk_full(folder):
    return re.compile(r"\n\n\[FATAL ERROR\] The disk holding %s is full \((\d+ bytes?|\d+\.\d KB|\d+ KB)\ free\)\. "
                      r"Step 3 could not write its files there\. Free some space on that disk, then run TOVRIN again "
                      r"with -skip2 \(it reuses the results of Steps 1 and 2\)\.\n\n\Z" % re.escape(folder))


def stage(stderr, step3):
    """Where a failed run stopped, from its progress lines and the database files it left."""
    if "[Rendering thumbnails...]" in stderr and "[Rendering thumbnails...] - Done!" not in stderr:
        return "previews"
    if "[Creating index file...]" in stderr:
        return "index"
    components = re.findall(r"^Rendering (comp_\d+)\.\.\.$", stderr, re.M)
    if components:
        last = components[-1]
        if "Annotating... - Done!" in stderr[stderr.rindex("Rendering %s..." % last):]:
            return last + " report"
        searched = os.path.exists(os.path.join(step3, "tmp", "nodes_%s.fasta.blastxOut" % last))
        return last + (" blastx" if searched else " blastn")
    kind = "prot" if re.search(r"-dbtype 'nucl' .* - Done!$", stderr, re.M) else "nucl"
    if "makeblastdb' -dbtype '%s'" % kind in stderr:
        return kind + " makeblastdb"
    for step, name in (("tr", "_db_fixed"), ("cat", "_db")):
        if os.path.exists(os.path.join(step3, kind + name)):
            return "%s %s" % (kind, step)
    return kind + " echo"


def leave_free(folder, free):
    info = os.statvfs(folder)
    with open(os.path.join(folder, "filler"), "wb") as f:
        f.write(b"\0" * max(info.f_bavail * info.f_frsize - free, 0))


class FullDiskInStep3(TmpfsCase):
    TMPFS_SIZE = "16m"
    NOT_TESTED = "Step 3 on a full disk was not tested"

    def setUp(self):
        super().setUp()
        try:
            self.make_first_report_and_databases()
        except BaseException:
            self.tearDown()  # unittest skips it when setUp fails: the tmpfs is unmounted here
            raise

    def make_first_report_and_databases(self):
        rng = random.Random(1)
        unitigs = ["".join(rng.choice(CODONS) for _ in range(100)) for _ in COUNTERS]
        self.pristine = os.path.join(self.tmp, "pristine")
        make_step_files(os.path.join(self.pristine, "out"), unitigs)
        write_strains_file_of_step1(os.path.join(self.tmp, "strains.txt"), os.path.join(self.pristine, "out", "step1"))
        first = self.run_step3(os.path.join(self.pristine, "out"))
        self.assertEqual(first.returncode, 0, first.log())
        self.nc, self.pt = make_databases(self.tmp, unitigs, rng)

    def run_step3(self, out, *extra):
        return run_tovrin(["-strains", "strains.txt", "-output", out, "-skip2", "-SFF", "q1", "-nh", "1"] +
                          (["-no-preview"] if "-previews" not in extra else []) +
                          [e for e in extra if e != "-previews"], cwd=self.tmp)

    def run_with_free(self, free, *extra):
        for name in os.listdir(self.mount):
            path = os.path.join(self.mount, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
        out = os.path.join(self.mount, "out")
        shutil.copytree(os.path.join(self.pristine, "out"), out)
        leave_free(self.mount, free)
        return out, self.run_step3(out, "-nc-db", self.nc, "-pt-db", self.pt, *extra)

    def check_cases(self, cases, *extra):
        first = snapshot(os.path.join(self.pristine, "out"))
        for free_kb, where, folder in cases:
            with self.subTest(free_kb=free_kb, where=where):
                out, run = self.run_with_free(free_kb * 1024, *extra)
                self.assertEqual(run.returncode, 1, run.log())
                self.assertEqual(stage(run.stderr, os.path.join(out, "step3")), where, run.log())
                self.assertRegex(run.stderr, disk_full(os.path.join(out, folder) if folder else out), run.log())
                self.assertEqual(snapshot(out), first, run.log())
                self.assertEqual(sorted(os.listdir(out)), OUT_ENTRIES, run.log())

    def test_each_write_of_step3_stops_with_the_full_disk_and_keeps_the_first_report(self):
        self.check_cases(CASES)

    def test_a_preview_that_finds_no_room_stops_with_the_full_disk(self):
        probe = subprocess.run([os.path.join(LIB, "phantomjs"), "--version"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
        if probe.returncode != 0:
            self.skipTest("no usable headless browser: " + probe.stderr.decode())
        self.check_cases([PREVIEW_CASE], "-previews")


if __name__ == "__main__":
    if os.environ.get("TOVRIN_SCAN"):
        # Prints where the run stops for each amount of free space (KB) given: how CASES was measured.
        case = FullDiskInStep3("test_each_write_of_step3_stops_with_the_full_disk_and_keeps_the_first_report")
        case.setUp()
        try:
            for kb in map(int, os.environ["TOVRIN_SCAN"].split(",")):
                out, run = case.run_with_free(kb * 1024)
                print(kb, run.returncode, stage(run.stderr, os.path.join(out, "step3")),
                      run.stderr[run.stderr.rfind("[FATAL ERROR]"):].strip()[:150], flush=True)
        finally:
            case.tearDown()
    else:
        unittest.main()
