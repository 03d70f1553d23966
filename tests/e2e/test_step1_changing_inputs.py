"""Strain files and the output folder changed under a running Step 1. Step 1 reads every strain file
several times (the graph library's statistics and partitioning passes, then the mapping); each case
holds TOVRIN with SIGSTOP at a known moment of one read, changes a file or the folder, lets it go on,
and checks that the run ends at once with status 1 and the one message naming the strain and its
file (or the folder), never hangs, and leaves no output folder behind.

The moment is checked on the stopped process itself: the line of the read is on standard error and
the large strains' files are open, so the small last strain has not been opened yet in that read.
A read lasts a few milliseconds only; from a line printed before it, the process runs in short
slices between stops (and in the mapping its standard error, a pipe of one page, holds it back
after a few progress lines). A moment that still goes by unseen is tried again on a new run."""
import fcntl
import gzip
import os
import random
import select
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from common import TOVRIN_BIN, TempDir, write_fasta, write_strains_file  # noqa: E402

# The bases of each of the two large strains, in sequences of 40 bases: 2,500 sequences, so that
# the mapping of one writes 250 progress lines, more than a pipe of one page holds.
LARGE = 100000
# Waiting this long for a run that has failed means it hangs.
HANG_SECONDS = 90
LEAVE = "Leave the strain files in place and unchanged while TOVRIN runs, then run again."
TRUNCATED = ("is truncated: its gzip data ends before its compressed stream does, so only part of its sequences "
             "could be read. Replace it with a complete, undamaged copy and run again.")

# Moments of Step 1: the line after which the process runs in slices, the line of the read, and a
# line that shows the read over.
STATISTICS = ("[DSK: Collecting stats", "[DSK: Collecting stats", "[DSK: counting kmers")
PARTITIONING = ("[DSK: counting kmers", "[DSK: Pass 1/1, Step 1: partitioning", "[DSK: Pass 1/1, Step 2")
MAPPING = ("[Building .nodes and .edges files", "[Starting mapping process... ]", "[Mapping process finished!]")
# A moment that goes by unseen (when the machine is busy, TOVRIN may run a few milliseconds between
# two stops) is tried again, on a new run, up to this many times.
ATTEMPTS = 5


def fatal(message):
    return "\n\n[FATAL ERROR] " + message + "\n\n"


def dna(rng, n):
    return bytes(rng.getrandbits(8) for _ in range(n)).translate(bytes(b"ACGT"[i % 4] for i in range(256))).decode()


def open_files(pid):
    """The paths of the files the process has open."""
    found = set()
    fds = "/proc/%d/fd" % pid
    for fd in os.listdir(fds):
        try:
            found.add(os.readlink(os.path.join(fds, fd)))
        except OSError:
            pass
    return found


def read_available(pipe):
    """What the pipe (non-blocking) holds now, and whether it has ended."""
    data = b""
    while True:
        try:
            chunk = os.read(pipe.fileno(), 65536)
        except BlockingIOError:
            return data, False
        if not chunk:
            return data, True
        data += chunk


def wait_stopped(pid):
    """Waits until every thread of the process is stopped (or the process has ended)."""
    tasks = "/proc/%d/task" % pid
    while True:
        states = []
        for task in os.listdir(tasks) if os.path.isdir(tasks) else []:
            try:
                with open(os.path.join(tasks, task, "stat")) as f:
                    states.append(f.read().rsplit(")", 1)[1].split()[0])
            except OSError:
                pass
        if all(state in "tTZX" for state in states):
            return
        time.sleep(0.00005)


def remove(path):
    os.remove(path)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def cut_copy_renamed(path):
    data = read_bytes(path)
    with open(path + ".new", "wb") as f:
        f.write(data[:len(data) * 2 // 3])
    os.rename(path + ".new", path)


def cut_in_place(path):
    data = read_bytes(path)
    with open(path, "r+b") as f:
        f.truncate(len(data) * 2 // 3)


def rewritten_in_place(path):
    with open(path, "w") as f:
        f.write(">other\n" + "ACGT" * 2000 + "\n")


class ChangedUnderStep1(unittest.TestCase):
    def make_strains(self, work):
        """Two large plain strains of short sequences, then a small gzip one; gives their paths."""
        rng = random.Random(31)
        paths = []
        for s, (number, length) in enumerate(((LARGE // 40, 40), (LARGE // 40, 40), (1, 20000))):
            path = os.path.join(work, "s%d.fa" % s)
            write_fasta(path, [("c%d_%d" % (s, i), dna(rng, length)) for i in range(number)])
            if s == 2:
                with open(path, "rb") as f, gzip.open(path + ".gz", "wb") as g:
                    g.write(f.read())
                os.remove(path)
                path += ".gz"
            paths.append(path)
        write_strains_file(os.path.join(work, "strains.txt"), [("S%d" % s, str(s % 2), p) for s, p in enumerate(paths)])
        return paths

    def run_changing(self, work, moment, reading, change):
        """Runs TOVRIN and calls change() on the stopped process at `moment` (early, late, past): once
        `late` is on standard error and all the files of one of the sets in `reading` are open, so
        that the last strain's has not been opened yet in that read. From `early` on, the process runs in short slices.
        Gives (status, stderr), or None when the moment went by unseen (the last strain's file seen
        open, or `past` on standard error) and the process was ended."""
        early, late, past = (m.encode() for m in moment)
        last = os.path.realpath(os.path.join(work, "s2.fa.gz"))
        p = subprocess.Popen([TOVRIN_BIN, "-strains", "strains.txt", "-output", "out", "-nb-cores", "2",
                              "-no-preview"], cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.set_blocking(p.stderr.fileno(), False)
        # While it runs in slices, the process can write no more than this between two of them: its
        # progress lines (the mapping's every ten sequences) hold it back before it is far.
        fcntl.fcntl(p.stderr.fileno(), fcntl.F_SETPIPE_SZ, 4096)
        err, ended, changed, missed = b"", False, False, False
        deadline = time.time() + HANG_SECONDS
        try:
            while not ended and not missed:
                if time.time() > deadline:
                    self.fail("TOVRIN hangs:\n" + err.decode("utf-8", "replace")[-3000:])
                if changed or early not in err:
                    select.select([p.stderr], [], [], 1)
                    chunk, ended = read_available(p.stderr)
                    err += chunk
                    continue
                os.kill(p.pid, signal.SIGSTOP)
                try:
                    wait_stopped(p.pid)
                    chunk, ended = read_available(p.stderr)
                    err += chunk
                    files = open_files(p.pid)
                    if late in err and (last in files or past in err):
                        missed = True
                    elif late in err and any(together <= files for together in reading):
                        change()
                        changed = True
                finally:
                    os.kill(p.pid, signal.SIGCONT)
                if late not in err:
                    time.sleep(0.0005)  # the read has not begun: longer slices
            if missed:
                p.kill()
            p.wait(timeout=max(1, deadline - time.time()))
        except subprocess.TimeoutExpired:
            self.fail("TOVRIN hangs after closing its standard error:\n" + err.decode("utf-8", "replace")[-3000:])
        finally:
            if p.poll() is None:
                p.kill()
            p.wait()
            p.stderr.close()
        if not changed:
            return None
        return p.returncode, err.decode("utf-8", "replace")

    def test_a_changed_strain_file_or_output_folder_ends_the_run_with_one_message(self):
        # What is changed: "last" the small gzip strain S2, not yet read at that moment; "first" the
        # large strain S0, being read; "folder" the output folder.
        cases = [
            ("strain removed in the statistics pass", STATISTICS, "last", remove, "unreadable"),
            ("strain removed in the partitioning pass", PARTITIONING, "last", remove, "unreadable"),
            ("strain removed before its mapping", MAPPING, "last", remove, "unreadable"),
            ("gzip strain replaced by a cut copy", PARTITIONING, "last", cut_copy_renamed, "cut"),
            ("gzip strain cut in place", PARTITIONING, "last", cut_in_place, "cut"),
            ("gzip strain cut in place before its mapping", MAPPING, "last", cut_in_place, "cut"),
            ("strain rewritten in place while it is read", PARTITIONING, "first", rewritten_in_place, "changed"),
            ("output folder removed in the partitioning pass", PARTITIONING, "folder", shutil.rmtree, "folder"),
            ("output folder removed during the mapping", MAPPING, "folder", shutil.rmtree, "folder"),
        ]
        for name, moment, what, change, outcome in cases:
            with self.subTest(name), TempDir() as work:
                paths = [os.path.realpath(p) for p in self.make_strains(work)]
                out = os.path.join(work, "out")
                strain, target = {"last": ("S2", paths[2]), "first": ("S0", paths[0]), "folder": (None, out)}[what]
                # The passes read the strains one after the other, the mapping two at a time.
                if what == "first":
                    reading = [{paths[0]}]
                elif moment == MAPPING:
                    reading = [{paths[0], paths[1]}]
                else:
                    reading = [{paths[0]}, {paths[1]}]
                for _ in range(ATTEMPTS):
                    result = self.run_changing(work, moment, reading, lambda: change(target))
                    if result is not None:
                        break
                    shutil.rmtree(out, ignore_errors=True)  # nothing was changed: the files are as made
                self.assertIsNotNone(result, "the moment went by unseen in %d runs" % ATTEMPTS)
                status, err = result
                log = err[-3000:]
                message = {
                    "unreadable": "Strain %s: its file %s could no longer be read while Step 1 was running (No such "
                                  "file or directory). %s" % (strain, target, LEAVE),
                    "cut": "Strain %s: its file %s %s" % (strain, target, TRUNCATED),
                    "changed": "Strain %s: its file %s changed while Step 1 was reading it. %s" % (strain, target,
                                                                                                  LEAVE),
                    "folder": "The output folder out was removed or replaced while Step 1 was running. Leave the "
                              "output folder and its contents in place while TOVRIN runs, then run again.",
                }[outcome]
                self.assertEqual(status, 1, log)
                self.assertTrue(err.endswith(fatal(message)), log)
                self.assertEqual(err.count("[FATAL ERROR]"), 1, log)
                self.assertNotIn("EXCEPTION", err)
                self.assertFalse(os.path.exists(out), "the failed Step 1 left its output folder")


if __name__ == "__main__":
    unittest.main()
