"""Step 2 with -skip1 on a nearly full disk: a small tmpfs holds the output folder, a completed step1
is copied into it and a filler file leaves a set amount of free space. At every amount the run
either stops in Step 2 with status 1 and a message that names the full disk (or the file that could
not be written), leaving no patterns.txt, or Step 2 ends with the same patterns.txt as with room.
A failure of GEMMA that is not a write (its own numerical error) is told in its own words, however
little room is left.

Mounting a tmpfs needs root; without it (or when the mount is refused) the test is skipped and says why.
"""
import os
import random
import re
import shutil
import stat
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import TmpfsCase, run_tovrin  # noqa: E402
from step2_fixture import Step1, random_population, strains_file_of  # noqa: E402

GEMMA = shutil.which("gemma")
STEP3_LINE = "Step 3. Building visualisation around significant unitigs..."
# Free bytes left on the disk. None, first, leaves the whole disk free and gives the result with room.
# The small amounts stop Step 2 at its different writes (the relatedness matrix, GEMMA's inputs and
# result, the three figures, patterns.txt); the larger ones let Step 2 end and stop the report instead.
FREE_SPACE = [None, 0, 20 << 10, 60 << 10, 100 << 10, 120 << 10, 200 << 10]


def read(path):
    with open(path) as f:
        return f.read()


def leave_free(folder, free):
    """Fills the file system of folder with one file until `free` bytes are left."""
    info = os.statvfs(folder)
    with open(os.path.join(folder, "filler"), "wb") as f:
        f.write(b"\0" * max(info.f_bavail * info.f_frsize - free, 0))


@unittest.skipUnless(GEMMA, "gemma is not installed")
class FullDiskInStep2Test(TmpfsCase):
    TMPFS_SIZE = "16m"
    NOT_TESTED = "Step 2 on a full disk was not tested"

    def test_every_amount_of_free_space_stops_cleanly_or_gives_the_result_with_room(self):
        ids, phenos, rows, newick, _ = random_population(20, random.Random(5), lineage=True)
        tree = os.path.join(self.tmp, "tree.nwk")
        with open(tree, "w") as f:
            f.write(newick + "\n")
        step1 = os.path.join(self.tmp, "step1")
        Step1(ids, phenos, rows).write(step1, random.Random(1))
        output = os.path.join(self.mount, "out")
        step2 = os.path.join(output, "step2")
        disk_full = re.compile(r"\n\n\[FATAL ERROR\] The disk holding %s is full \([0-9.]+ (bytes|KB) free\)\. "
                               r"The R script and GEMMA could not write the files of Step 2 there\. Free some space "
                               r"on that disk, then run TOVRIN again with -skip1\.\n\n$" % re.escape(step2))
        write_failed = "\n\n[FATAL ERROR] Error writing file %s/patterns.txt.part\n\n" % step2
        stopped, ended, expected = [], [], None
        for free in FREE_SPACE:
            with self.subTest(free=free):
                for name in os.listdir(self.mount):
                    path = os.path.join(self.mount, name)
                    shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
                shutil.copytree(step1, os.path.join(output, "step1"))
                if free is not None:
                    leave_free(self.mount, free)
                result = run_tovrin(["-skip1", "-strains", strains_file_of(output), "-output", output,
                                     "-GEMMA-path", GEMMA, "-newick", tree, "-no-preview"], cwd=self.tmp)
                if free is None:
                    self.assertEqual(result.returncode, 0, result.log())
                    expected = read(os.path.join(step2, "patterns.txt"))
                elif STEP3_LINE in result.stderr:
                    # Step 2 ended; the report may then stop for want of room, but never by a signal.
                    ended.append(free)
                    self.assertIn(result.returncode, (0, 1), result.log())
                    self.assertEqual(read(os.path.join(step2, "patterns.txt")), expected)
                else:
                    stopped.append(free)
                    self.assertEqual(result.returncode, 1, result.log())
                    self.assertTrue(disk_full.search(result.stderr) or result.stderr.endswith(write_failed),
                                    result.log())
                    self.assertFalse(os.path.exists(os.path.join(step2, "patterns.txt")))
        self.assertTrue(stopped and ended, "the amounts of free space must stop Step 2 and let it end")


class GemmasOwnErrorOnANearlyFullDisk(TmpfsCase):
    TMPFS_SIZE = "4m"
    NOT_TESTED = "GEMMA's own error on a nearly full disk was not tested"

    def test_gemmas_numerical_failure_is_told_and_not_the_disk(self):
        # A stand-in that passes the probe (no argument) and then fails as GEMMA does when GSL meets a
        # value that is not finite.
        gemma = os.path.join(self.tmp, "gemma")
        with open(gemma, "w") as f:
            f.write('#!/bin/sh\n[ $# -eq 0 ] && exit 0\n'
                    'echo "GSL ERROR: function value is not finite in brent.c at line 126"; exit 1\n')
        os.chmod(gemma, os.stat(gemma).st_mode | stat.S_IXUSR)
        ids, phenos, rows, _, _ = random_population(20, random.Random(5))
        output = os.path.join(self.mount, "out")
        Step1(ids, phenos, rows).write(os.path.join(output, "step1"), random.Random(1))
        leave_free(self.mount, 400 << 10)  # less than 1 MB, and room for the script's files before GEMMA
        run = run_tovrin(["-skip1", "-strains", strains_file_of(output), "-output", output, "-GEMMA-path", gemma, "-no-preview"],
                         cwd=self.tmp)
        self.assertEqual(run.returncode, 1, run.log())
        self.assertIn("GSL ERROR: function value is not finite", run.stdout, run.log())
        self.assertRegex(run.stderr, r"\n\n\[FATAL ERROR\] GEMMA \(%s\) failed with exit status 1 and wrote no "
                                     r"result file\. Check its output above; you can give TOVRIN a working GEMMA "
                                     r"through -GEMMA-path\nError executing .*TOVRIN\.R.* 2>&1\. Exit status: 1\n\n\n$"
                         % re.escape(gemma), run.log())
        self.assertLess(os.statvfs(self.mount).f_bavail * os.statvfs(self.mount).f_frsize, 1 << 20)


if __name__ == "__main__":
    unittest.main()
