"""A -skip2 run builds its report beside the previous one and replaces it only once complete: a run that
fails (renderer, BLAST+) or is interrupted leaves the previous report byte for byte and nothing beside it;
a run that succeeds leaves exactly the report a fresh run gives; a replacement cut short is finished by the
next run. Step 3 runs on the hand-made files of test_report."""
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from common import TOVRIN_BIN, TempDir, mount_tmpfs, run_tovrin, write_strains_file_of_step1  # noqa: E402
from test_report import COUNTERS, make_step_files, write  # noqa: E402

REPORT = ["textualOutput", "visualisations"]
# The run lock of the output folder stays once the runs have ended.
OUT_ENTRIES = [".TOVRIN_lock", "step1", "step2", "step3"] + REPORT
FIRST_SFF, SECOND_SFF = "q1", "q2"


def snapshot(out):
    """Every file of the report, by its path below the output folder, with its bytes."""
    files = {}
    for part in REPORT:
        for folder, _, names in os.walk(os.path.join(out, part)):
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    files[os.path.relpath(path, out)] = f.read()
    return files


def write_script(path, body):
    write(path, "#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)


class FirstReport(unittest.TestCase):
    """A first report in <dir>/out, from the hand-made Step-1 and Step-2 files."""
    def setUp(self):
        self.tmp = TempDir()
        self.dir = self.tmp.__enter__()
        self.make_first_report()

    def make_first_report(self):
        self.sequences = ["ACGT"[i % 4] * 5 + "".join("ACGT"[(i * 7 + j * j) % 4] for j in range(50 + i))
                          for i in range(len(COUNTERS))]
        self.out = os.path.join(self.dir, "out")
        make_step_files(self.out, self.sequences)
        self.strains = os.path.join(self.dir, "strains.txt")
        write_strains_file_of_step1(self.strains, os.path.join(self.out, "step1"))
        run = self.run_step3(FIRST_SFF, "-no-preview")
        self.assertEqual(run.returncode, 0, run.log())
        self.first = snapshot(self.out)

    def tearDown(self):
        self.tmp.__exit__(None, None, None)

    def args(self, sff, *extra):
        return ["-strains", "strains.txt", "-output", "out", "-skip2", "-SFF", sff, "-nh", "1"] + list(extra)

    def run_step3(self, sff, *extra):
        return run_tovrin(self.args(sff, *extra), cwd=self.dir)

    def fresh_report(self, sff, *extra):
        """The report of the same run into an output folder that never held one (same relative path, so
        that the command line on the index page is the same)."""
        other = os.path.join(self.dir, "fresh")
        make_step_files(os.path.join(other, "out"), self.sequences)
        shutil.copy(self.strains, os.path.join(other, "strains.txt"))
        run = run_tovrin(self.args(sff, *extra), cwd=other)
        self.assertEqual(run.returncode, 0, run.log())
        return snapshot(os.path.join(other, "out"))

    def assert_previous_report_kept(self, log):
        self.assertEqual(snapshot(self.out), self.first, log)
        self.assertEqual(sorted(os.listdir(self.out)), OUT_ENTRIES, log)


class ReportReplacement(FirstReport):
    def test_failed_run_keeps_the_previous_report(self):
        renderer = os.path.join(self.dir, "renderer")
        write_script(renderer, '[ "$1" = --version ] && exit 0\necho "no display" >&2\nexit 3')
        tools = os.path.join(self.dir, "blast")
        write_script(os.path.join(tools, "makeblastdb"), 'exec /usr/bin/makeblastdb "$@"')
        write_script(os.path.join(tools, "blastn"), '[ "$1" = -version ] && exit 0\nexit 2')
        db = os.path.join(self.dir, "db.fa")
        write(db, ">db1 TOVRIN_general_tag=G;TOVRIN_specific_tag=S\n%s\n" % self.sequences[5])
        cases = [
            ("renderer fails", ["-phantomjs-path", renderer], "Error executing '%s' " % renderer),
            ("search fails", ["-no-preview", "-nc-db", db, "-Blast-path", tools],
             "Error executing cd '%s/out/step3' && exec '%s/blastn' -query " % (self.dir, tools)),
        ]
        for what, extra, message in cases:
            with self.subTest(what):
                run = self.run_step3(SECOND_SFF, *extra)
                self.assertEqual(run.returncode, 1, run.log())
                self.assertIn("\n\n[FATAL ERROR] " + message, run.stderr)
                self.assertNotIn("[WARNING] Removing", run.stderr)
                self.assert_previous_report_kept(run.log())

    def test_interrupted_run_keeps_the_previous_report(self):
        started = os.path.join(self.dir, "rendering")
        renderer = os.path.join(self.dir, "renderer")
        write_script(renderer, '[ "$1" = --version ] && exit 0\ntouch \'%s\'\nexec sleep 60' % started)
        log_path = os.path.join(self.dir, "log")
        with open(log_path, "w+") as log:
            # An interrupt from the terminal reaches the whole process group.
            process = subprocess.Popen([TOVRIN_BIN] + self.args(SECOND_SFF, "-phantomjs-path", renderer),
                                       cwd=self.dir, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
            deadline = time.time() + 60
            while not os.path.exists(started) and time.time() < deadline and process.poll() is None:
                time.sleep(0.05)
            self.assertTrue(os.path.exists(started), "rendering did not start")
            os.killpg(process.pid, signal.SIGINT)
            status = process.wait(timeout=60)
            log.seek(0)
            text = log.read()
        self.assertEqual(status, -signal.SIGINT, text)
        self.assert_previous_report_kept(text)

    def test_successful_run_leaves_exactly_the_new_report(self):
        # What a killed run left beside the report is removed first.
        write(os.path.join(self.out, ".TOVRIN_new_report", "visualisations", "stale"), "stale")
        run = self.run_step3(SECOND_SFF, "-no-preview")
        self.assertEqual(run.returncode, 0, run.log())
        self.assertIn("Step 3. Building visualisation around significant unitigs...\n"
                      "[WARNING] Removing out/.TOVRIN_new_report because path already exists (left by an "
                      "interrupted run?). \n", run.stderr)
        self.assertIn("\n[Creating index file...] - Done!\n"
                      "[WARNING] Removing out/visualisations because path already exists (maybe previous "
                      "visualisations?). \n"
                      "[WARNING] Removing out/textualOutput because path already exists (maybe previous "
                      "textual output?). \n", run.stderr)
        self.assertIn("We are done. The output can be found at out/visualisations/index.html\n", run.stdout)
        report = snapshot(self.out)
        self.assertNotEqual(report, self.first)
        # Nothing in the report names the folder it was built in.
        self.assertEqual([path for path, data in report.items() if b".TOVRIN_" in data], [])
        self.assertEqual(report, self.fresh_report(SECOND_SFF, "-no-preview"))
        self.assertEqual(sorted(os.listdir(self.out)), OUT_ENTRIES)

    def test_replacement_cut_short_is_finished_by_the_next_run(self):
        # A run killed between moving the previous visualisations aside and moving its own in.
        second = self.fresh_report(SECOND_SFF, "-no-preview")
        building = os.path.join(self.out, ".TOVRIN_new_report")
        for part in REPORT:
            shutil.copytree(os.path.join(self.dir, "fresh", "out", part), os.path.join(building, part))
        os.makedirs(os.path.join(self.out, ".TOVRIN_previous_report"))
        os.rename(os.path.join(self.out, "visualisations"),
                  os.path.join(self.out, ".TOVRIN_previous_report", "visualisations"))
        # The next run fails, and still leaves that whole report in place.
        renderer = os.path.join(self.dir, "renderer")
        write_script(renderer, '[ "$1" = --version ] && exit 0\nexit 1')
        run = self.run_step3(FIRST_SFF, "-phantomjs-path", renderer)
        self.assertEqual(run.returncode, 1, run.log())
        self.assertIn("Step 3. Building visualisation around significant unitigs...\n"
                      "[WARNING] Completing the replacement of the report in out, which an interrupted run left "
                      "unfinished.\n", run.stderr)
        self.assertEqual(snapshot(self.out), second)
        self.assertEqual(sorted(os.listdir(self.out)), OUT_ENTRIES)


class ReportReplacementOnAFullDisk(FirstReport):
    """The output folder on a small tmpfs, filled up after the first report. Mounting needs root; without
    it the test is skipped and says why."""
    def setUp(self):
        self.tmp = TempDir()
        self.dir = os.path.join(self.tmp.__enter__(), "mnt")
        os.mkdir(self.dir)
        reason = mount_tmpfs(self.dir, "4m")
        if reason is not None:
            self.tmp.__exit__(None, None, None)
            sys.stderr.write("skipped: %s; the report on a full disk was not tested\n" % reason)
            self.skipTest(reason)
        self.make_first_report()

    def tearDown(self):
        subprocess.run(["umount", self.dir])
        super().tearDown()

    def fill_leaving(self, free):
        """Fills the disk but for `free` bytes; gives the filler's path."""
        filler = os.path.join(self.dir, "filler")
        with open(filler, "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"x" * 4096)
            except OSError:
                pass
        os.truncate(filler, max(0, os.path.getsize(filler) - free))
        return filler

    def test_run_on_a_full_disk_keeps_the_previous_report(self):
        for free in (0, 64 * 1024, 700 * 1024):
            with self.subTest(free=free):
                filler = self.fill_leaving(free)
                run = self.run_step3(SECOND_SFF, "-no-preview")
                self.assertEqual(run.returncode, 1, run.log())
                self.assertIn("\n\n[FATAL ERROR] ", run.stderr)
                self.assert_previous_report_kept(run.log())
                os.remove(filler)
        run = self.run_step3(SECOND_SFF, "-no-preview")
        self.assertEqual(run.returncode, 0, run.log())
        self.assertNotEqual(snapshot(self.out), self.first)


if __name__ == "__main__":
    unittest.main()
