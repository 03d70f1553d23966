"""A stop signal sent to TOVRIN's own process (as kill and batch schedulers do), or an interrupt from
the terminal, ends the run by that signal only once the programs it runs are gone, with everything
they started in turn: nothing of the run writes into its folders afterwards, and a folder that the run
removes stays removed.

Stand-ins take the place of the R script (Step 2, on a hand-made step1 folder), of makeblastdb (Step
3) and of the page renderer (Step 3, while the new report is built beside the final one, which a
stopped run removes). Each passes the program probes, then
starts a writer in the background, which adds a line to a file of its folder every tenth of a second
(as GEMMA does under the R script), records its own pid and the writer's, and waits."""
import os
import random
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from common import TOVRIN_BIN, TempDir, write_strains_file_of_step1  # noqa: E402
from step2_fixture import Step1, random_population  # noqa: E402
from test_report import COUNTERS, make_step_files, write  # noqa: E402

STAND_IN = """#!/bin/sh
if [ $# -eq 0 ] || [ "$1" = --version ] || [ "$1" = -version ]; then exit 0; fi
# A renderer writes beside the picture it is given last; the other programs in their folder.
for last; do :; done
case "$last" in /*.png) folder=$(dirname "$last");; *) folder="$PWD";; esac
( while :; do mkdir -p "$folder" && date >> "$folder/orphan_writes"; sleep 0.1; done ) &
echo "$$ $!" > '{pids}.part' && mv '{pids}.part' '{pids}'
exec sleep 300
"""


def running(pid):
    """Whether the process exists and is not a zombie (a zombie writes nothing)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_until(condition, seconds):
    deadline = time.time() + seconds
    while not condition() and time.time() < deadline:
        time.sleep(0.05)
    return condition()


class StopSignals(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.dir = self.tmp.__enter__()
        self.addCleanup(self.tmp.__exit__, None, None, None)
        self.pids_file = os.path.join(self.dir, "pids")
        self.stand_in = os.path.join(self.dir, "tools", "stand-in")
        write(self.stand_in, STAND_IN.format(pids=self.pids_file))
        os.chmod(self.stand_in, 0o755)

    def step2_run(self):
        """Step 2 with -skip1: the R script's stand-in runs inside out/step2."""
        ids, phenos, rows, _, _ = random_population(20, random.Random(5))
        Step1(ids, phenos, rows).write(os.path.join(self.dir, "out", "step1"), random.Random(1))
        strains = write_strains_file_of_step1(os.path.join(self.dir, "strains.txt"), os.path.join(self.dir, "out", "step1"))
        return ["-skip1", "-strains", strains, "-output", "out", "-no-preview", "-Rscript-path", self.stand_in,
                "-GEMMA-path", self.stand_in]

    def step3_args(self):
        """Step 3 with -skip2 on the hand-made files of test_report."""
        self.sequences = ["ACGT"[i % 4] * 5 + "".join("ACGT"[(i * 7 + j * j) % 4] for j in range(50 + i))
                          for i in range(len(COUNTERS))]
        make_step_files(os.path.join(self.dir, "out"), self.sequences)
        write_strains_file_of_step1(os.path.join(self.dir, "strains.txt"), os.path.join(self.dir, "out", "step1"))
        return ["-strains", "strains.txt", "-output", "out", "-skip2", "-SFF", "q1", "-nh", "1", "-nb-cores", "1"]

    def blast_run(self):
        """makeblastdb's stand-in builds the annotation database in out/step3."""
        args = self.step3_args()
        write(os.path.join(self.dir, "db.fa"), ">db1 TOVRIN_general_tag=G;TOVRIN_specific_tag=S\n%s\n" % self.sequences[5])
        tools = os.path.dirname(self.stand_in)
        for program in ("makeblastdb", "blastn"):
            os.symlink(self.stand_in, os.path.join(tools, program))
        return args + ["-no-preview", "-nc-db", "db.fa", "-Blast-path", tools]

    def preview_run(self):
        """The renderer's stand-in writes into the new report, out/.TOVRIN_new_report."""
        return self.step3_args() + ["-phantomjs-path", self.stand_in]

    def test_the_run_ends_by_the_signal_once_its_programs_and_theirs_are_gone(self):
        cases = [
            # (what, run, signal, sent to TOVRIN's whole process group as a terminal does)
            ("SIGTERM during Step 2", self.step2_run, signal.SIGTERM, False),
            ("SIGHUP during Step 2", self.step2_run, signal.SIGHUP, False),
            ("Ctrl-C during Step 2", self.step2_run, signal.SIGINT, True),
            ("SIGTERM during BLAST+", self.blast_run, signal.SIGTERM, False),
            ("SIGTERM during a preview", self.preview_run, signal.SIGTERM, False),
            ("SIGINT during a preview", self.preview_run, signal.SIGINT, False),
        ]
        for what, make_run, sig, to_group in cases:
            with self.subTest(what):
                for name in ("out", "tools/makeblastdb", "tools/blastn", "pids"):
                    path = os.path.join(self.dir, name)
                    if os.path.islink(path) or os.path.isfile(path):
                        os.remove(path)
                    elif os.path.isdir(path):
                        subprocess.run(["rm", "-rf", path])
                args = make_run()
                status, log, left = self.run_and_stop(args, sig, to_group)
                self.assertEqual(status, -sig, log)
                self.assertNotIn("[FATAL ERROR]", log)
                self.assertEqual(left, [], "still running after TOVRIN ended\n" + log)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "out", ".TOVRIN_new_report")), log)

    def run_and_stop(self, args, sig, to_group):
        """Runs TOVRIN in a session of its own, sends `sig` once the stand-in runs, and gives TOVRIN's
        end (the negated signal number when a signal ended it), its log and the stand-in's processes
        (stand-in, writer) still running once TOVRIN has ended."""
        with open(os.path.join(self.dir, "log"), "w+") as log:
            process = subprocess.Popen([TOVRIN_BIN] + args, cwd=self.dir, stdout=log, stderr=subprocess.STDOUT,
                                       start_new_session=True)
            pids = []
            try:
                started = wait_until(lambda: os.path.exists(self.pids_file) or process.poll() is not None, 120)
                if started and os.path.exists(self.pids_file):
                    with open(self.pids_file) as f:
                        pids = [int(p) for p in f.read().split()]
                    if to_group:
                        os.killpg(process.pid, sig)
                    else:
                        os.kill(process.pid, sig)
                status = process.wait(timeout=120)
                left = [pid for pid in pids if running(pid)]
            finally:
                self.stop_leftovers(process, pids)
            log.seek(0)
            text = log.read()
        self.assertEqual(len(pids), 2, "the stand-in did not start\n" + text)
        return status, text, left

    def stop_leftovers(self, process, pids):
        """Whatever a faulty run left running is killed, so that it writes nothing more."""
        if process.poll() is None:
            process.kill()
            process.wait()
        targets = [pids[0]] if pids else []
        targets.append(process.pid)
        for group in targets:
            try:
                os.killpg(group, signal.SIGKILL)
            except OSError:
                pass
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        # The writers' checks come after TOVRIN has ended; the leftovers' ends come before the next case.
        wait_until(lambda: not any(running(pid) for pid in pids), 30)


if __name__ == "__main__":
    unittest.main()
