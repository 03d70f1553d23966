"""The previews of Step 3 with the support folder's renderer, one browser for the whole run: the
previews are written, and no process that the run started (renderer, browser, its helpers) is left
once the run has ended normally, failed on a page, been interrupted or been killed. A renderer given
with -phantomjs-path is run once per page instead.

Each run gets a tag in its environment, which every process it starts inherits; the check looks for
live processes that carry the tag. Step 3 runs with -skip2 on the hand-made files of test_report."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from common import TOVRIN_BIN, write_strains_file_of_step1  # noqa: E402
from test_report import COUNTERS, make_step_files, write  # noqa: E402

BUILT_LIB = os.path.join(os.path.dirname(TOVRIN_BIN), "TOVRIN_lib")


def tagged_processes(tag):
    """Live processes whose environment holds TOVRIN_TEST_TAG=<tag> (zombies have no environment)."""
    found = []
    needle = ("TOVRIN_TEST_TAG=%s" % tag).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if needle in f.read().split(b"\0"):
                    with open("/proc/%s/cmdline" % entry, "rb") as c:
                        found.append("%s %s" % (entry, c.read().replace(b"\0", b" ").decode("utf-8", "replace")))
        except OSError:
            continue
    return found


def wait_until(condition, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def renderer_works():
    probe = subprocess.run([os.path.join(BUILT_LIB, "phantomjs"), "--version"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE)
    return probe.returncode == 0


class PreviewProcesses(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not renderer_works():
            raise unittest.SkipTest("no usable headless browser")
        cls.root = tempfile.mkdtemp(prefix="tovrin_e2e_previews_")
        # Installations of TOVRIN whose support folder is intact, has a page library missing (every
        # page fails to load) or a page script that never finishes its layout.
        cls.installs = {}
        for name in ("intact", "missing_library", "endless_layout", "slow_layout"):
            folder = os.path.join(cls.root, name)
            os.makedirs(folder)
            shutil.copy2(TOVRIN_BIN, folder)
            shutil.copytree(BUILT_LIB, os.path.join(folder, "TOVRIN_lib"), symlinks=True)
            cls.installs[name] = folder
        os.remove(os.path.join(cls.installs["missing_library"], "TOVRIN_lib", "lib", "cytoscape-fcose.js"))
        script = os.path.join(cls.installs["endless_layout"], "TOVRIN_lib", "lib", "component_page.js")
        with open(script) as f:
            text = f.read()
        write(script, text.replace("window.layoutDone = true;", "/* never ready */"))
        script = os.path.join(cls.installs["slow_layout"], "TOVRIN_lib", "lib", "component_page.js")
        write(script, text.replace("window.layoutDone = true;",
                                   "setTimeout(function () { window.layoutDone = true; }, 1500);"))

    @classmethod
    def tearDownClass(cls):
        if not os.environ.get("TOVRIN_KEEP_TMP"):
            shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=self.root)
        self.out = os.path.join(self.dir, "out")
        self.sequences = ["ACGT"[i % 4] * 5 + "".join("ACGT"[(i * 7 + j * j) % 4] for j in range(50 + i))
                          for i in range(len(COUNTERS))]
        make_step_files(self.out, self.sequences)
        self.strains = os.path.join(self.dir, "strains.txt")
        write_strains_file_of_step1(self.strains, os.path.join(self.out, "step1"))
        self.tmpdir = os.path.join(self.dir, "tmp")  # the renderer's temporary folders go here
        os.makedirs(self.tmpdir)
        self.tag = "%d-%s" % (os.getpid(), self.id().rsplit(".", 1)[-1])

    def start(self, install, *extra, **popen_args):
        exe = os.path.join(self.installs[install], "TOVRIN")
        args = [exe, "-strains", self.strains, "-output", self.out, "-skip2", "-SFF", "q1", "-nh", "1",
                "-nb-cores", "2"] + list(extra)
        env = dict(os.environ, TOVRIN_TEST_TAG=self.tag, TMPDIR=self.tmpdir)
        self.log = open(os.path.join(self.dir, "log"), "w+")
        self.addCleanup(self.log.close)
        return subprocess.Popen(args, cwd=self.dir, env=env, stdout=self.log, stderr=subprocess.STDOUT, **popen_args)

    def finish(self, process, timeout=300):
        status = process.wait(timeout=timeout)
        self.log.seek(0)
        return status, self.log.read()

    def assert_nothing_left(self, log, seconds=0.0):
        """No process of the run is alive `seconds` after it ended; its temporary folders are gone."""
        gone = wait_until(lambda: not tagged_processes(self.tag), seconds)
        self.assertTrue(gone, "left behind:\n%s\n--- log ---\n%s" % ("\n".join(tagged_processes(self.tag)), log))
        self.assertTrue(wait_until(lambda: os.listdir(self.tmpdir) == [], seconds), os.listdir(self.tmpdir))

    def page(self, c):
        return os.path.join(os.path.realpath(self.out), "visualisations", "components", "comp_%d.html" % c)

    def page_being_built(self, c):
        """Where the renderer finds page c: the new report is built beside the final one."""
        return os.path.join(os.path.realpath(self.out), ".TOVRIN_new_report", "visualisations", "components",
                            "comp_%d.html" % c)

    def wait_for_browser(self, process):
        """Waits until the previews are under way: the renderer service and its browser run."""
        def serving():
            found = tagged_processes(self.tag)
            return any("--serve" in p for p in found) and any("--remote-debugging-pipe" in p for p in found)
        self.assertTrue(wait_until(serving, 120), "the previews did not start")
        self.assertIsNone(process.poll())

    def test_normal_run_writes_every_preview_and_leaves_nothing(self):
        status, log = self.finish(self.start("intact"))
        self.assertEqual(status, 0, log)
        for c in (0, 1):
            with open(self.page(c) + ".png", "rb") as f:
                png = f.read()
            self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual((int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")), (800, 600))
        self.assert_nothing_left(log)

    def test_failed_page_ends_the_run_with_its_command_and_leaves_nothing(self):
        status, log = self.finish(self.start("missing_library"))
        self.assertEqual(status, 1, log)
        lib = os.path.join(self.installs["missing_library"], "TOVRIN_lib") + "/"
        commands = ["'%s/phantomjs' '%s/render_graph.js' '%s' '%s.png'" % (lib, lib, self.page_being_built(c), self.page_being_built(c))
                    for c in (0, 1)]
        # The message names the page's renderer command and the renderer's reason.
        self.assertRegex(log, "\n\n\\[FATAL ERROR\\] Error executing (%s|%s)\\. The page renderer failed: could not load "
                              "file:///[^\n]*/cytoscape-fcose\\.js \\(net::ERR_FILE_NOT_FOUND\\)\n"
                              "Message: leave the previews out with -no-preview\n\n\n"
                         % tuple(re.escape(c) for c in commands))
        self.assertNotIn("[Rendering thumbnails...] - Done!", log)
        self.assertFalse(os.path.exists(os.path.join(self.out, "visualisations", "index.html")))
        self.assertFalse(os.path.exists(os.path.join(self.out, ".TOVRIN_new_report")))
        self.assert_nothing_left(log)

    def test_interrupted_run_leaves_nothing(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                shutil.rmtree(self.out)
                make_step_files(self.out, self.sequences)
                process = self.start("endless_layout")
                self.wait_for_browser(process)
                process.send_signal(sig)
                status, log = self.finish(process, timeout=60)
                self.assertEqual(status, -sig, log)
                self.assertFalse(os.path.exists(os.path.join(self.out, ".TOVRIN_new_report")), log)
                self.assert_nothing_left(log)

    def test_hangup_of_a_run_started_with_nohup_leaves_the_previews_alone(self):
        # As nohup starts it: the hangup is ignored, and it reaches every process of the run's group.
        process = self.start("slow_layout", preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN),
                             start_new_session=True)
        self.wait_for_browser(process)
        os.killpg(process.pid, signal.SIGHUP)
        status, log = self.finish(process)
        self.assertEqual(status, 0, log)
        for c in (0, 1):
            with open(self.page(c) + ".png", "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assert_nothing_left(log)

    def test_killed_run_leaves_nothing_once_the_renderer_sees_its_input_end(self):
        process = self.start("endless_layout")
        self.wait_for_browser(process)
        process.kill()
        status, log = self.finish(process, timeout=60)
        self.assertEqual(status, -signal.SIGKILL, log)
        self.assert_nothing_left(log, seconds=30)

    def test_other_renderer_is_run_once_per_page(self):
        calls = os.path.join(self.dir, "calls")
        renderer = os.path.join(self.dir, "my renderer")
        # One write per call, as the pages are rendered two at a time.
        write(renderer, "#!/bin/sh\nline=$(printf '%%s|' \"$@\")\necho \"$line\" >> '%s'\nexec '%s' \"$@\"\n" % (
            calls, os.path.join(self.installs["intact"], "TOVRIN_lib", "phantomjs")))
        os.chmod(renderer, 0o755)
        status, log = self.finish(self.start("intact", "-phantomjs-path", renderer))
        self.assertEqual(status, 0, log)
        script = os.path.join(self.installs["intact"], "TOVRIN_lib") + "//render_graph.js"
        with open(calls) as f:
            lines = sorted(f.read().splitlines())
        self.assertEqual(lines, sorted(["--version|"] + ["%s|%s|%s.png|" % (
            script, self.page_being_built(c), self.page_being_built(c)) for c in (0, 1)]))
        self.assert_nothing_left(log)


if __name__ == "__main__":
    unittest.main()
