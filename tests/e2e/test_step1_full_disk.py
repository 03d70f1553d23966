"""Step 1 with its output folder on a disk too small for the graph library's files (a small tmpfs).

The library does not check its own writes: depending on the room, a run used to end with a raw
library exception after pages of HDF5 diagnostics, with a segmentation fault in its k-mer counting,
or complete but with HDF5 errors printed. At every size the run must now end either with status 1,
the one message that names the full disk, and no output folder left, or with status 0 and Step-1
files identical to those of a run with room. A disk with bytes free but no inode left (a tmpfs with few
inodes) is a full disk too.

Mounting a tmpfs needs root; without it (or when the mount is refused) the test is skipped and says why.
"""
import filecmp
import os
import random
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import TmpfsCase, mount_tmpfs, mutate, random_dna, run_tovrin, write_fasta, write_strains_file  # noqa: E402

# Strain sets (number of strains, length of their shared genome) and sizes of the tmpfs, each of
# which showed one way of failing on 4 cores. Eight strains: the library's exception after HDF5
# diagnostics (200k, 1m), a segmentation fault while counting k-mers (2500k), store errors while
# the graph was completed (3m), and a complete run with HDF5 errors when the store was closed
# (4500k). Twelve longer strains: the store's failed read ending a thread of the library's
# minimal perfect hash build, its diagnostics printed after a progress line (5m).
CASES = [(8, 100000, ["200k", "1m", "2500k", "3m", "4500k"]), (12, 140000, ["5m"])]
STEP1_FILES = ["bugwas_input.all_rows.binary", "bugwas_input.id_phenotype", "bugwas_input.unique_rows.binary",
               "bugwas_input.unique_rows_to_all_rows.binary", "gemma_input.pattern_to_nb_of_unitigs.binary",
               "gemma_input.unitig_to_pattern.binary", "graph.edges.dbg", "graph.nodes", "phenoCounter",
               "unitigs2PhenoCounter", "weight_correction"]


def make_strain_set(folder, strains, core_length):
    """Strains of a shared genome with a few SNPs each and a piece of 10 kb of their own."""
    rng = random.Random(3)
    core = random_dna(core_length, rng)
    rows = []
    for i in range(strains):
        path = os.path.join(folder, "s%d.fa" % i)
        write_fasta(path, [("c", mutate(core, rng, 40) + random_dna(10000, rng))])
        rows.append(("S%d" % i, str(i % 2), path))
    write_strains_file(os.path.join(folder, "strains.txt"), rows)


def disk_full_message(step1):
    size = r"(\d+ bytes?|\d+\.\d (KB|MB)|\d+ (KB|MB))"
    return (r"\n\n\[FATAL ERROR\] The disk holding " + re.escape(step1) + r" is full \(" + size + r" free\)\. "
            r"Free some room on that disk, or give -output a folder on a disk with more room, then run TOVRIN "
            r"again\.\n\n\Z")


class FullDiskDuringStep1(TmpfsCase):
    TMPFS_SIZE = "100m"
    NOT_TESTED = "Step 1 on a full disk was not tested"

    def setUp(self):
        super().setUp()
        subprocess.run(["umount", self.mount], check=True)

    def run_on(self, out):
        return run_tovrin(["-strains", "strains.txt", "-output", out, "-no-preview", "-nb-cores", "4"], cwd=self.tmp)

    def test_every_size_ends_with_the_full_disk_message_or_the_same_step1_files(self):
        for strains, core_length, sizes in CASES:
            make_strain_set(self.tmp, strains, core_length)
            reference = os.path.join(self.tmp, "reference%d" % strains)
            run = self.run_on(reference)
            self.assertEqual(run.returncode, 0, run.log())
            for size in sizes:
                self.check_size(strains, size, reference)

    def check_size(self, strains, size, reference):
        with self.subTest(strains=strains, size=size):
            self.assertIsNone(mount_tmpfs(self.mount, size))
            try:
                out = os.path.join(self.mount, "out")
                run = self.run_on(out)
                self.assertNotIn("HDF5", run.stderr, run.log())
                self.assertNotIn("EXCEPTION", run.stderr, run.log())
                if run.returncode == 1:
                    self.assertRegex(run.stderr, disk_full_message(os.path.join(out, "step1")), run.log())
                    self.assertEqual(run.stderr.count("[FATAL ERROR]"), 1, run.log())
                    self.assertFalse(os.path.exists(out), "the failed Step 1 left its output folder")
                else:
                    self.assertEqual(run.returncode, 0, run.log())
                    step1 = os.path.join(out, "step1")
                    self.assertEqual(sorted(os.listdir(step1)), STEP1_FILES)
                    match, mismatch, errors = filecmp.cmpfiles(os.path.join(reference, "step1"), step1,
                                                               STEP1_FILES, shallow=False)
                    self.assertEqual((mismatch, errors), ([], []), run.log())
            finally:
                subprocess.run(["umount", self.mount])


# Inodes of a tmpfs of 100 MB, each running out at another place on 2 cores (with the tmpfs's root
# folder taking one): creating step1/tmp (3), the library's partition files (8, where the library's
# exception said "cannot open ... No space left on device"), a strain's presence file XU_strain_<i>
# (10, 14, where the message named the file without a reason), the association inputs (16, 20).
INODES = [3, 8, 10, 14, 16, 20]


class NoFreeInodesDuringStep1(TmpfsCase):
    NOT_TESTED = "Step 1 on a disk without free inodes was not tested"

    def test_each_place_that_runs_out_of_inodes_tells_the_full_disk(self):
        subprocess.run(["umount", self.mount], check=True)
        make_strain_set(self.tmp, 8, 20000)
        for inodes in INODES:
            with self.subTest(inodes=inodes):
                self.assertIsNone(mount_tmpfs(self.mount, "100m", inodes=inodes))
                try:
                    out = os.path.join(self.mount, "out")
                    run = run_tovrin(["-strains", "strains.txt", "-output", out, "-no-preview", "-nb-cores", "2"],
                                     cwd=self.tmp)
                    self.assertEqual(run.returncode, 1, run.log())
                    # A mapping thread may still print its progress line after the block.
                    self.assertIn(
                        "\n\n[FATAL ERROR] The disk holding %s/step1 is full (no free inodes). Free some room on that "
                        "disk, or give -output a folder on a disk with more room, then run TOVRIN again.\n\n" % out,
                        run.stderr, run.log())
                    self.assertEqual(run.stderr.count("[FATAL ERROR]"), 1, run.log())
                    self.assertNotIn("EXCEPTION", run.stderr, run.log())
                    self.assertFalse(os.path.exists(out), "the failed Step 1 left its output folder")
                finally:
                    subprocess.run(["umount", self.mount])


if __name__ == "__main__":
    unittest.main()
