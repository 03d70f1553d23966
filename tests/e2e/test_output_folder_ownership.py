"""A run owns only the folders it made: "-output" is resolved before it is tested, a failed or interrupted run
removes every folder it made and nothing else, a run never works inside the output folder of a live run, two
runs never work in one output folder at once, and a run that skips steps looks for their files before it
makes anything. Every case runs inside a scratch folder, with TOVRIN's current folder inside it."""
import gzip
import os
import random
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import (TOVRIN_BIN, TempDir, random_dna, run_tovrin, write_fasta, write_strains_file,  # noqa: E402
                    write_strains_file_of_step1)
from test_cli import (EXISTS, NO_STEP2, STEP1, fatal, make_skipped_step_files, make_strains,  # noqa: E402
                      write_script)
from test_report import COUNTERS, make_step_files  # noqa: E402

IN_USE = "Another TOVRIN run is using the output folder %s. Wait until that run ends, then run TOVRIN again."


def tree(root):
    """Every path below root with the bytes of each file (None for a folder)."""
    entries = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs:
            entries[os.path.relpath(os.path.join(folder, name), root)] = None
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                entries[os.path.relpath(os.path.join(folder, name), root)] = f.read()
    return entries


def remove_what_was_added(root, before):
    """Removes below root every path that tree(root) did not hold in `before`, so that one case's leftovers do
    not fail the next."""
    for path in sorted(tree(root), key=len, reverse=True):
        if path not in before:
            full = os.path.join(root, path)
            shutil.rmtree(full) if os.path.isdir(full) and not os.path.islink(full) else os.remove(full)


def cut_gzip_strain(work):
    """The strains file of make_strains with the last strain as a cut gzip file, which Step 1 finds only after it
    made the output folder; returns (strains file, the message that ends the run)."""
    strains = make_strains(work)
    with open(os.path.join(work, "strain_3.fa"), "rb") as f:
        whole = gzip.compress(f.read())
    os.remove(os.path.join(work, "strain_3.fa"))
    cut = os.path.join(work, "strain_3.fa.gz")
    with open(cut, "wb") as f:
        f.write(whole[:len(whole) * 2 // 3])
    write_strains_file(strains, [("S%d" % i, str(i % 2), os.path.join(work, "strain_%d.fa" % i)) for i in range(3)]
                       + [("S3", "1", cut)])
    return strains, fatal("Strain S3: its file %s is truncated: its gzip data ends before its compressed stream "
                          "does, so only part of its sequences could be read. Replace it with a complete, undamaged "
                          "copy and run again." % os.path.realpath(cut))


def wait_for(condition, process):
    """Polls until condition() holds or the process has ended; gives whether the condition held."""
    deadline = time.time() + 120
    while time.time() < deadline:
        if condition():
            return True
        if process.poll() is not None:
            return condition()
        time.sleep(0.002)
    return False


class DotNamesAndFoldersLeftBehind(unittest.TestCase):
    def test_an_output_path_that_names_an_existing_folder_is_refused_and_that_folder_kept(self):
        # Before: new/.. and victim/newsub/.. passed the exists test, and the failed Step 1 emptied the current
        # folder (strains file and strains included) or victim.
        with TempDir() as d:
            work = os.path.join(os.path.realpath(d), "work")  # messages name the resolved path
            os.makedirs(os.path.join(work, "victim"))
            with open(os.path.join(work, "victim", "user.txt"), "w") as f:
                f.write("keep")
            strains, _ = cut_gzip_strain(work)
            before = tree(work)
            for output, named in (("new/..", work), ("victim/newsub/..", os.path.join(work, "victim")),
                                  ("victim/./", os.path.join(work, "victim")), (".", work)):
                with self.subTest(output=output):
                    run = run_tovrin(["-strains", strains, "-output", output, "-no-preview"], cwd=work)
                    self.assertEqual(run.stderr, STEP1 + fatal("Could not create dir %s (the path %s)%s" % (
                        output.rstrip("/"), named, EXISTS)), run.log())
                    self.assertEqual(run.returncode, 1)
                    self.assertEqual(tree(work), before)

    def test_an_interrupt_keeps_the_existing_folder_that_a_dot_dot_path_names(self):
        # Before: newA/../existing passed the exists test, and Ctrl-C during Step 1 removed existing with the
        # user's files in it.
        with TempDir() as d:
            strains = make_strains(d)
            existing = os.path.join(os.path.realpath(d), "existing")
            os.mkdir(existing)
            with open(os.path.join(existing, "user.txt"), "w") as f:
                f.write("keep")
            p = subprocess.Popen([TOVRIN_BIN, "-strains", strains, "-output", "newA/../existing", "-no-preview"],
                                 cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if wait_for(lambda: os.path.exists(os.path.join(existing, "step1")), p):
                p.send_signal(signal.SIGINT)
            _, err = p.communicate()
            self.assertEqual(err.decode(), STEP1 + fatal("Could not create dir newA/../existing (the path %s)%s" % (
                existing, EXISTS)))
            self.assertEqual(p.returncode, 1)
            self.assertEqual(sorted(os.listdir(d)), ["existing", "strain_0.fa", "strain_1.fa", "strain_2.fa",
                                                     "strain_3.fa", "strains.txt"])
            self.assertEqual(tree(existing), {"user.txt": b"keep"})

    def test_a_failed_run_removes_every_folder_it_made(self):
        # Before: x/. left an empty x and a/b/c left a/b, so the corrected re-run was refused.
        with TempDir() as d:
            work = os.path.join(d, "work")
            os.makedirs(os.path.join(work, "kept"))
            strains, cut = cut_gzip_strain(work)
            before = tree(work)
            for output in ("x/.", "a/b/c", "./y", "kept/m/n/../o", os.path.join(work, "kept", "z", ".")):
                with self.subTest(output=output):
                    run = run_tovrin(["-strains", strains, "-output", output, "-no-preview"], cwd=work)
                    left = tree(work)
                    remove_what_was_added(work, before)
                    self.assertEqual(run.returncode, 1, run.log())
                    self.assertTrue(run.stderr.startswith(STEP1) and run.stderr.endswith(cut), run.log())
                    self.assertEqual(left, before)

    def test_a_name_longer_than_the_file_system_allows_is_refused_before_anything_is_made(self):
        # Before: "boost::filesystem::status: File name too long".
        name = "n" * 300
        with TempDir() as d:
            strains = make_strains(d)
            before = tree(d)
            for output, skip in ((name, []), ("sub/%s/out" % name, []), (name, ["-skip1"]), (name, ["-skip2"])):
                with self.subTest(output=output[:8], skip=skip):
                    run = run_tovrin(["-strains", strains, "-output", output, "-no-preview"] + skip, cwd=d)
                    self.assertEqual(run.stderr, STEP1 + fatal(
                        "Error on -output parameter: %s holds a name of 300 bytes, and the file system allows at most "
                        "255 bytes in a name. Give -output a path whose every name is at most 255 bytes long."
                        % output), run.log())
                    self.assertEqual(run.returncode, 1)
                    self.assertEqual(tree(d), before)


class SkipRunsWithoutTheSkippedSteps(unittest.TestCase):
    def test_a_skip_run_looks_for_the_files_it_reuses_before_it_makes_anything(self):
        # Before: -skip1 into a missing folder made <out>/step2/tmp, ran the R script and failed with "Cannot
        # read the file .../step1/bugwas_input.id_phenotype"; -skip2 made step3 and the new report before Step 3
        # found that the Step-1 files were missing.
        def reuses(option, output):
            return ("Error on -output parameter: %s is not a folder. %s reuses the results of an earlier run in its "
                    "output folder: give -output the output folder of a run whose Step 1 has completed, or run TOVRIN "
                    "without -skip1 and -skip2." % (output, option))

        def no_step1(option, output, name):
            return ("Error opening file %s/step1/%s: %s reuses the results of an earlier Step 1, and no Step 1 has "
                    "completed in %s. Run TOVRIN without -skip1 and -skip2 into a new output folder."
                    % (output, name, option, output))

        with TempDir() as d:
            strains = make_strains(d)
            make_skipped_step_files(os.path.join(d, "half"))
            os.remove(os.path.join(d, "half", "step1", "bugwas_input.unique_rows.binary"))
            os.remove(os.path.join(d, "half", "step1", "phenoCounter"))
            make_skipped_step_files(os.path.join(d, "step1only"))
            with open(os.path.join(d, "afile"), "w") as f:
                f.write("x")
            before = tree(d)
            cases = [
                ("-skip1", "missing", reuses("-skip1", "missing")),
                ("-skip2", "missing/", reuses("-skip2", "missing")),
                ("-skip1", "afile", reuses("-skip1", "afile")),
                ("-skip1", "half", no_step1("-skip1", "half", "bugwas_input.unique_rows.binary")),
                # Step 2 does not run: only the files of Step 3 are needed.
                ("-skip2", "half", no_step1("-skip2", "half", "phenoCounter")),
                ("-skip2", "step1only", NO_STEP2 % ("step1only", "step1only")),
            ]
            for skip, output, message in cases:
                with self.subTest(skip=skip, output=output):
                    run = run_tovrin(["-strains", strains, "-output", output, "-no-preview", skip], cwd=d)
                    self.assertEqual(run.stderr, STEP1 + "Skipping Step 1!\n" + fatal(message), run.log())
                    self.assertEqual(run.returncode, 1)
                    self.assertEqual(tree(d), before)


def big_strains(folder, n=4, length=300000):
    """Strains large enough that Step 1 takes a few seconds."""
    rng = random.Random(3)
    genome = random_dna(length, rng)
    rows = []
    for i in range(n):
        path = os.path.join(folder, "big_%d.fa" % i)
        write_fasta(path, [("c%d" % i, genome[i * 7:] + random_dna(500, rng))])
        rows.append(("B%d" % i, str(i % 2), path))
    strains = os.path.join(folder, "big.txt")
    write_strains_file(strains, rows)
    return strains


class RunsAtTheSameTime(unittest.TestCase):
    def test_a_run_inside_the_output_folder_of_a_live_run_is_refused(self):
        # Before: run B into nest/test completed, and when run A (working on nest) was then ended, its removal
        # deleted B's complete output with nest.
        with TempDir() as d:
            small = make_strains(d)
            a = subprocess.Popen([TOVRIN_BIN, "-strains", big_strains(d), "-output", "nest", "-no-preview"], cwd=d,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(d, "nest", "step1")), a))
                a.send_signal(signal.SIGSTOP)
                b = run_tovrin(["-strains", small, "-output", "nest/test", "-no-preview"], cwd=d)
                nest = os.path.join(os.path.realpath(d), "nest")
                self.assertEqual(b.stderr, STEP1 + fatal(
                    "Error on -output parameter: nest/test lies inside %s, the output folder of another TOVRIN run "
                    "that has not finished. Wait until that run ends, or give -output a folder outside %s."
                    % (nest, nest)), b.log())
                self.assertEqual(b.returncode, 1)
                self.assertFalse(os.path.exists(os.path.join(nest, "test")))
            finally:
                a.send_signal(signal.SIGTERM)
                a.send_signal(signal.SIGCONT)
                a.wait()
            self.assertEqual(a.returncode, -signal.SIGTERM)
            self.assertFalse(os.path.exists(os.path.join(d, "nest")))

    def test_of_runs_started_together_into_one_output_folder_one_works_and_the_others_are_told_it_exists(self):
        # The runs wait for each other in their R probe, shortly before the output folder is tested and made,
        # and then make the same missing folders above it.
        # Before: two of them often passed the exists test; one failed with "Could not create dir .../step1 -
        # unknown reasons..." and its removal deleted the folder that the other was using, or both failed.
        nb_runs = 4
        with TempDir() as d:
            strains = make_strains(d)
            for round_ in range(3):
                with self.subTest(round=round_):
                    barrier = os.path.join(d, "barrier%d" % round_)
                    os.mkdir(barrier)
                    rscript = os.path.join(d, "Rscript%d" % round_)
                    # Each probe takes a number; the runs' first probes go on once all have one.
                    write_script(rscript, (
                        'if [ "$1" = --version ]; then\n'
                        '  i=1; while ! mkdir "{b}/$i" 2>/dev/null; do i=$((i+1)); done\n'
                        '  n=0; while [ ! -e "{b}/{last}" ] && [ $n -lt 3000000 ]; do n=$((n+1)); done\n'
                        '  exit 0\n'
                        'fi\n'
                        'exec Rscript "$@"').format(b=barrier, last=nb_runs))
                    # Many missing folders above it: making them takes a while, and the runs make them together.
                    output = "race%d/" % round_ + "/".join("f%d" % i for i in range(40)) + "/out"
                    args = [TOVRIN_BIN, "-strains", strains, "-output", output, "-no-preview", "-Rscript-path", rscript]
                    runs = [subprocess.Popen(args, cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                            for _ in range(nb_runs)]
                    ends = [(p.communicate()[1].decode(), p.returncode) for p in runs]
                    logs = "\n".join(err for err, _ in ends)
                    self.assertEqual(sorted(code for _, code in ends), [0] + [1] * (nb_runs - 1), logs)
                    for err, code in ends:
                        if code == 1:
                            self.assertEqual(err, STEP1 + fatal("Could not create dir %s%s" % (output, EXISTS)), logs)
                    self.assertTrue(os.path.isfile(os.path.join(d, output, "visualisations", "index.html")), logs)
                    self.assertTrue(os.path.isfile(os.path.join(d, output, "step2", "patterns.txt")), logs)

    def test_a_second_run_on_the_folder_that_a_skip_run_is_using_is_refused(self):
        # The first run waits in its R probe in the Step-3 check, holding the folder. Before: the second
        # rebuilt the report beside the first one's, which then failed, or ended with a raw
        # "boost::filesystem::create_directory: ... .TOVRIN_new_report/..."
        with TempDir() as d:
            sequences = ["ACGT"[i % 4] * 5 + "".join("ACGT"[(i * 7 + j * j) % 4] for j in range(50 + i))
                         for i in range(len(COUNTERS))]
            make_step_files(os.path.join(d, "out"), sequences)
            # Stand-ins for the Step-1 files that only Step 2 reads, so that a -skip1 run gets as far as the lock.
            make_skipped_step_files(os.path.join(d, "out"))
            write_strains_file_of_step1(os.path.join(d, "strains.txt"), os.path.join(d, "out", "step1"))
            waiting, go = os.path.join(d, "waiting"), os.path.join(d, "go")
            rscript = os.path.join(d, "Rscript")
            write_script(rscript, 'if [ "$1" = --version ]; then : > "%s"; while [ ! -e "%s" ]; do sleep 0.01; done; '
                                  'fi\nexit 0' % (waiting, go))
            args = ["-strains", "strains.txt", "-output", "out", "-skip2", "-SFF", "q1", "-nh", "1", "-no-preview"]
            first = subprocess.Popen([TOVRIN_BIN] + args + ["-Rscript-path", rscript], cwd=d,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                self.assertTrue(wait_for(lambda: os.path.exists(waiting), first))
                for skip in ("-skip2", "-skip1"):
                    second = run_tovrin(args[:4] + [skip] + args[5:], cwd=d)
                    self.assertEqual(second.stderr, STEP1 + "Skipping Step 1!\n" + fatal(IN_USE % "out"),
                                     second.log())
                    self.assertEqual(second.returncode, 1)
            finally:
                open(go, "w").close()
                _, err = first.communicate()
            self.assertEqual(first.returncode, 0, err.decode())
            self.assertTrue(os.path.isfile(os.path.join(d, "out", "visualisations", "index.html")))


if __name__ == "__main__":
    unittest.main()
