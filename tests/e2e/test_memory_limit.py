"""TOVRIN under an address-space limit (ulimit -v, as cluster schedulers set for a job).

Step 1 on a small strain set used to end, depending on the limit, with the graph library's crash
("The graph library crashed (segmentation fault) ... report the crash"), "[FATAL ERROR]
std::bad_alloc", or the library's "EXCEPTION: Pool reserve() failed" (it reserves 5000 MB whatever the
strains). Each must now end with status 1, one message that memory ran out under the limit and what to
do, and no output folder. A program run by TOVRIN that fails under a limit (here GEMMA's probe) is told
with the note that the limit may be the cause.
"""
import os
import random
import resource
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import TOVRIN_BIN, Run, TempDir, mutate, random_dna, write_fasta, write_strains_file  # noqa: E402

# Limits in KB and what each gave on 8 cores on the strains below: the library's crash (100000), a
# bad_alloc (130000), the failed reservation of the library's pool (1000000).
STEP1_LIMITS = [(100000, "97.7 MB"), (130000, "127 MB"), (1000000, "977 MB")]


def run_under_limit(args, cwd, limit_kb):
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (limit_kb * 1024, limit_kb * 1024))
    cmd = [TOVRIN_BIN] + args
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600, preexec_fn=limit)
    return Run(cmd, p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"))


def write_gemma(path, probe_status):
    """A GEMMA stand-in whose probe (no argument) ends with probe_status."""
    with open(path, "w") as f:
        f.write("#!/bin/sh\nexit %d\n" % probe_status)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class MemoryLimitTest(unittest.TestCase):
    def setUp(self):
        self.tmp_context = TempDir()
        self.tmp = self.tmp_context.__enter__()
        rng = random.Random(3)
        core = random_dna(20000, rng)
        rows = []
        for i in range(8):
            path = os.path.join(self.tmp, "s%d.fa" % i)
            write_fasta(path, [("c", mutate(core, rng, 40) + random_dna(2000, rng))])
            rows.append(("S%d" % i, str(i % 2), path))
        write_strains_file(os.path.join(self.tmp, "strains.txt"), rows)
        self.gemma = os.path.join(self.tmp, "gemma")

    def tearDown(self):
        self.tmp_context.__exit__(None, None, None)

    def args(self, out):
        return ["-strains", "strains.txt", "-output", out, "-no-preview", "-nb-cores", "8", "-GEMMA-path", self.gemma]

    def test_step1_that_runs_out_of_memory_names_the_limit(self):
        write_gemma(self.gemma, 0)
        for limit_kb, size in STEP1_LIMITS:
            with self.subTest(limit_kb=limit_kb):
                out = os.path.join(self.tmp, "out%d" % limit_kb)
                run = run_under_limit(self.args(out), self.tmp, limit_kb)
                self.assertEqual(run.returncode, 1, run.log())
                self.assertTrue(run.stderr.endswith(
                    "\n\n[FATAL ERROR] TOVRIN ran out of memory under the address-space limit of %s (ulimit -v %d). "
                    "Run TOVRIN again with fewer -nb-cores, or with a higher limit.\n\n" % (size, limit_kb)), run.log())
                self.assertEqual(run.stderr.count("[FATAL ERROR]"), 1, run.log())
                self.assertNotIn("EXCEPTION", run.stderr, run.log())
                self.assertFalse(os.path.exists(out), "the failed Step 1 left its output folder")

    def test_a_program_that_fails_under_a_limit_is_told_with_the_limit(self):
        write_gemma(self.gemma, 3)
        run = run_under_limit(self.args("out"), self.tmp, 4000000)
        self.assertEqual(run.returncode, 1, run.log())
        self.assertTrue(run.stderr.endswith(
            "\n\n[FATAL ERROR] Error executing '%s'. Exit status: 3\n"
            "Message: %s does not work, but it is required. You can install a version of GEMMA that works on your "
            "system and tell TOVRIN to use it through the parameter -GEMMA-path .\n"
            "TOVRIN and the programs it runs are limited to the address-space limit of 3.8 GB (ulimit -v 4000000), "
            "which may be the cause: run TOVRIN again with a higher limit.\n\n\n" % (self.gemma, self.gemma)),
            run.log())


if __name__ == "__main__":
    unittest.main()
