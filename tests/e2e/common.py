"""Shared helpers of the end-to-end tests: run the built TOVRIN, make small strain sets."""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

TOVRIN_BIN = os.environ.get("TOVRIN_BIN", os.path.join(os.path.dirname(__file__), "..", "..", "build", "TOVRIN"))
SOURCE_DIR = os.environ.get("TOVRIN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


class Run:
    def __init__(self, args, returncode, stdout, stderr):
        self.args, self.returncode, self.stdout, self.stderr = args, returncode, stdout, stderr

    def log(self):
        return "command: %s\nstatus: %d\n--- stdout ---\n%s\n--- stderr ---\n%s" % (
            " ".join(self.args), self.returncode, self.stdout, self.stderr)


def run_tovrin(args, cwd=None, timeout=600):
    """Runs TOVRIN with the given arguments; GATB's progress bars stay in the captured stderr."""
    cmd = [TOVRIN_BIN] + list(args)
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return Run(cmd, p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"))


class TempDir:
    """A temporary folder removed at the end unless TOVRIN_KEEP_TMP is set."""
    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="tovrin_e2e_")
        return self.path

    def __exit__(self, *exc):
        if not os.environ.get("TOVRIN_KEEP_TMP"):
            shutil.rmtree(self.path, ignore_errors=True)


def random_dna(length, rng):
    return "".join(rng.choice("ACGT") for _ in range(length))


def mutate(seq, rng, n):
    """seq with n random substitutions, each to another base."""
    seq = list(seq)
    for _ in range(n):
        i = rng.randrange(len(seq))
        seq[i] = rng.choice([b for b in "ACGT" if b != seq[i]])
    return "".join(seq)


def write_fasta(path, records, width=70):
    """records: list of (header, sequence)."""
    with open(path, "w") as f:
        for header, seq in records:
            f.write(">%s\n" % header)
            for i in range(0, len(seq), width):
                f.write(seq[i:i + width] + "\n")


def write_strains_file(path, rows):
    """rows: list of (id, phenotype, fasta path)."""
    with open(path, "w") as f:
        f.write("ID\tPhenotype\tPath\n")
        for sid, pheno, fasta in rows:
            f.write("%s\t%s\t%s\n" % (sid, pheno, fasta))


def write_strains_file_of_step1(path, step1):
    """Writes at `path` a strains file that lists the strains and phenotypes of the Step-1 folder `step1`
    (a run that skips Step 1 refuses a strains file that lists others), or one strain when that folder
    records none; returns `path`. The sequence files it names need not exist: such a run reads none."""
    rows = [("S0", "1")]
    id_phenotype = os.path.join(step1, "bugwas_input.id_phenotype")
    if os.path.isfile(id_phenotype):
        with open(id_phenotype) as f:
            rows = [tuple(line.split("\t")[:2]) for line in f.read().split("\n")[1:] if line]
    write_strains_file(path, [(sid, pheno, sid + ".fa") for sid, pheno in rows])
    return path


def mount_tmpfs(path, size="256m", inodes=None):
    """Mounts a tmpfs of `size` (and of `inodes` inodes, when given) on path; returns the reason when that
    is not possible here."""
    if os.geteuid() != 0:
        return "mounting a tmpfs needs root"
    options = "size=" + size + ("" if inodes is None else ",nr_inodes=%d" % inodes)
    p = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", path],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        return "mount -t tmpfs was refused: " + p.stdout.decode("utf-8", "replace").strip()
    return None


class TmpfsCase(unittest.TestCase):
    """A test with a scratch folder `self.tmp` and a tmpfs of `TMPFS_SIZE` mounted at `self.mount` inside
    it. Mounting needs root: elsewhere the test is skipped and says on standard error what was not tested."""
    TMPFS_SIZE = "256m"
    NOT_TESTED = "the run on a tmpfs was not tested"

    def setUp(self):
        self.tmp_context = TempDir()
        self.tmp = self.tmp_context.__enter__()
        self.mount = os.path.join(self.tmp, "mnt")
        os.mkdir(self.mount)
        reason = mount_tmpfs(self.mount, self.TMPFS_SIZE)
        if reason is not None:
            self.tmp_context.__exit__(None, None, None)
            sys.stderr.write("skipped: %s; %s\n" % (reason, self.NOT_TESTED))
            self.skipTest(reason)

    def tearDown(self):
        # A test may have unmounted it already.
        subprocess.run(["umount", self.mount], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.tmp_context.__exit__(None, None, None)
