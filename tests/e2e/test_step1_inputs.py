"""Step 1 end to end on hand-made shapes and on the options that change what it reads or keeps:
a fork with an isolated k-mer, a hairpin branch, compressed strains in a folder named gz, strains
without a single k-mer, NA phenotypes with and without -keepNA, -skip1/-skip2 leaving step1 as it
was, and where the graph library's temporary files go."""
import os
import random
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from common import TOVRIN_BIN, run_tovrin, TempDir, write_fasta, write_strains_file  # noqa: E402
import step1_check as chk  # noqa: E402
from test_step1_graph import Step1Case, read, STEP1_FILES  # noqa: E402


def dna(rng, n):
    return "".join(rng.choice("ACGT") for _ in range(n))


class Shapes(Step1Case):
    def test_fork_and_isolated_kmer(self):
        rng = random.Random(3)
        k = 31
        stem = dna(rng, 80)
        isolated = dna(rng, k)
        with TempDir() as work:
            seqs = {"a": [("c", stem + "A" + dna(rng, 50))], "b": [("c", stem + "C" + dna(rng, 60))],
                    "c": [("c", isolated)]}
            rows, paths = [], []
            for name, records in sorted(seqs.items()):
                path = os.path.join(work, name + ".fa")
                write_fasta(path, records)
                rows.append((name, "1" if name == "a" else "0", path))
                paths.append(path)
            run, step1 = self.run_step1(work, rows, k)
            unitigs = self.check_all(run, step1, [(r[0], r[1]) for r in rows], paths, k)
            self.assertEqual(sorted(len(u) for u in unitigs), sorted([k, 80, 50 + k, 60 + k]))
            lone = next(i for i, u in enumerate(unitigs) if u in (isolated, chk.rc(isolated)))
            edges = [line.split("\t") for line in read(os.path.join(step1, "graph.edges.dbg")).split("\n")[:-1]]
            self.assertEqual(len(edges), 4)
            stem_id = next(i for i, u in enumerate(unitigs) if len(u) == 80)
            self.assertTrue(all(stem_id in (int(e[0]), int(e[1])) for e in edges), edges)
            self.assertFalse(any(lone in (int(e[0]), int(e[1])) for e in edges), edges)

    def test_hairpin_branch(self):
        # One of the four branches after the stem folds back on itself (W then its reverse
        # complement): its unitig's first k-mer is the reverse complement of its last, so the
        # stem's end reaches that k-mer through both of the unitig's ends, five edge lines in all.
        rng = random.Random(1)
        k = 31
        stem = dna(rng, 80)
        with TempDir() as work:
            rows, paths = [], []
            for s, base in enumerate("ACGT"):
                if base == "T":
                    w = base + dna(rng, 29)
                    seq = stem + w + chk.rc(w)
                else:
                    seq = stem + base + dna(rng, 50)
                path = os.path.join(work, "h%d.fa" % s)
                write_fasta(path, [("c", seq)])
                rows.append(("h%d" % s, str(s % 2), path))
                paths.append(path)
            run, step1 = self.run_step1(work, rows, k)
            unitigs = self.check_all(run, step1, [(r[0], r[1]) for r in rows], paths, k)
            hairpin = [u for u in unitigs if u[:k] == chk.rc(u[-k:])]
            self.assertEqual(len(hairpin), 1, unitigs)
            ends = [tuple(line.split("\t")[0:1]) + (line.split("\t")[2][0],)
                    for line in read(os.path.join(step1, "graph.edges.dbg")).split("\n")[:-1]]
            self.assertEqual(max(ends.count(e) for e in ends), 5, ends)

    def test_compressed_strains_in_a_folder_named_gz(self):
        # The graph library decides compression from the first "gz" of a path; with every strain
        # misjudged (one-record assemblies here) it would find no sequence at all.
        rng = random.Random(5)
        k = 31
        with TempDir() as work:
            data = os.path.join(work, "gz")
            os.makedirs(data)
            rows, paths = [], []
            genome = dna(rng, 6000)
            for s in range(3):
                path = os.path.join(data, "strain_%d.fa.gz" % s)
                chk.write_gzip_fasta(path, [("chromosome", chk.mutate(rng, genome, 20, 1))])
                rows.append(("g%d" % s, str(s % 2), path))
                paths.append(path)
            run, step1 = self.run_step1(work, rows, k)
            self.check_all(run, step1, [(r[0], r[1]) for r in rows], paths, k)


class StrainsWithoutKmers(Step1Case):
    def test_strains_without_a_kmer_end_the_run(self):
        # Sequences all shorter than k, only N, a protein file: each strain would enter the test as
        # absent from every unitig. The run stops after the mapping and names every such strain.
        rng = random.Random(11)
        k = 31
        with TempDir() as work:
            genome = dna(rng, 3000)
            files = {"good": [("chr", genome)],
                     "short": [("a", genome[:k - 1]), ("b", genome[100:100 + k - 1] + "N" + genome[200:230])],
                     "only_n": [("a", "N" * 500)],
                     "protein": [("p", "MKVLAAGIVGLLLAQPASAHHHHHHGSWEFLKRNDQTPY" * 5)]}
            rows = []
            for s, name in enumerate(("good", "short", "only_n", "protein")):
                path = os.path.join(work, name + ".fa")
                write_fasta(path, files[name])
                rows.append((name, str(s % 2), path))
            write_strains_file(os.path.join(work, "strains.txt"), rows)
            out = os.path.join(work, "out")
            run = run_tovrin(["-strains", "strains.txt", "-output", out, "-k", str(k), "-no-preview"], cwd=work)
            self.assertEqual(run.returncode, 1, run.log())
            listed = "".join("  strain %s, file %s\n" % (name, os.path.realpath(os.path.join(work, name + ".fa")))
                             for name in ("short", "only_n", "protein"))
            message = ("\n\n[FATAL ERROR] No k-mer of length 31 in the files of 3 strains (no run of 31 letters "
                       "A, C, G, T: the sequences are shorter, only N, or not DNA, as in a protein file, or there "
                       "are none):\n" + listed +
                       "Give each strain listed the file of its genome, or remove it from the strains file.\n\n")
            self.assertTrue(run.stderr.endswith(message), run.log())
            self.assertIn("[Starting mapping process... ]", run.stderr)
            self.assertNotIn("[Generating bugwas and gemma input]", run.stderr)
            self.assertNotIn("Step 2.", run.stderr)


class Phenotypes(Step1Case):
    def strains(self, work, rng, k):
        rows, paths = [], []
        for s, records in enumerate(chk.strain_set(rng, 5, 3000, k)):
            path = os.path.join(work, "n%d.fa" % s)
            write_fasta(path, records)
            rows.append(("n%d" % s, ["1", "NA", "0", "NA", "2.5"][s], path))
            paths.append(path)
        return rows, paths

    def test_na_strains_kept_with_keepNA(self):
        with TempDir() as work:
            rows, paths = self.strains(work, random.Random(8), 31)
            run, step1 = self.run_step1(work, rows, 31, ["-keepNA"])
            self.check_all(run, step1, [(r[0], r[1]) for r in rows], paths, 31)
            self.assertIn("n1\tNA\n", read(os.path.join(step1, "bugwas_input.id_phenotype")))

    def test_na_strains_dropped_without_keepNA(self):
        with TempDir() as work:
            rows, paths = self.strains(work, random.Random(8), 31)
            run, step1 = self.run_step1(work, rows, 31)
            kept = [i for i, r in enumerate(rows) if r[1] != "NA"]
            self.check_all(run, step1, [(rows[i][0], rows[i][1]) for i in kept], [paths[i] for i in kept], 31)


class LibraryTemporaries(Step1Case):
    """The graph library's temporary files live in step1/tmp, never in the current folder."""

    def strain_rows(self, work, rng, n, length):
        rows = []
        genome = dna(rng, length)
        for s in range(n):
            path = os.path.join(work, "t%d.fa" % s)
            write_fasta(path, [("c", chk.mutate(rng, genome, length // 500, 2))])
            rows.append(("t%d" % s, str(s % 2), path))
        return rows

    def test_step1_runs_in_a_folder_where_nothing_can_be_written(self):
        with TempDir() as work:
            rows = self.strain_rows(work, random.Random(21), 3, 5000)
            write_strains_file(os.path.join(work, "strains.txt"), rows)
            out = os.path.join(work, "out")
            run = run_tovrin(["-strains", os.path.join(work, "strains.txt"), "-output", out, "-nb-cores", "2",
                              "-no-preview"], cwd="/proc")  # not even root can create files there
            self.assertIn("[Mapping process finished!]", run.stderr, run.log())
            self.assertEqual(sorted(os.listdir(os.path.join(out, "step1"))), sorted(STEP1_FILES))

    def test_a_killed_run_leaves_them_in_the_output_folder(self):
        with TempDir() as work:
            rows = self.strain_rows(work, random.Random(22), 4, 400000)
            write_strains_file(os.path.join(work, "strains.txt"), rows)
            out = os.path.join(work, "out")
            p = subprocess.Popen([TOVRIN_BIN, "-strains", "strains.txt", "-output", "out", "-nb-cores", "1",
                                  "-no-preview"], cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            found, deadline = [], time.time() + 120
            while not found and p.poll() is None and time.time() < deadline:
                for folder, dirs, files in os.walk(work):
                    found += [os.path.join(folder, n) for n in dirs + files if n.startswith("trashme")]
                time.sleep(0.002)
            p.kill()
            p.wait()
            self.assertTrue(found, "the graph library's temporary files were never seen")
            tmp = os.path.join(out, "step1", "tmp") + os.sep
            self.assertEqual([f for f in found if not f.startswith(tmp)], [])
            self.assertEqual(sorted(os.listdir(work)), sorted(["out", "strains.txt"] + ["t%d.fa" % s for s in range(4)]))


class Skips(Step1Case):
    def test_skip1_and_skip2_leave_step1_untouched(self):
        # A missing strains file is refused, as a run that makes Step 1 refuses it; -k is told unused
        # and left out of the report's options, since it cannot change the graph of that Step 1.
        rng = random.Random(9)
        with TempDir() as work:
            rows = []
            for s, records in enumerate(chk.strain_set(rng, 8, 4000, 31)):  # a set that GEMMA can test
                path = os.path.join(work, "k%d.fa" % s)
                write_fasta(path, records)
                rows.append(("k%d" % s, str(s % 2), path))
            run, step1 = self.run_step1(work, rows, 31)
            self.assertEqual(run.returncode, 0, run.log())
            before = {name: (read(os.path.join(step1, name)), os.stat(os.path.join(step1, name)).st_mtime_ns)
                      for name in STEP1_FILES}
            out = os.path.dirname(step1)
            skipped = "Step 1. Building DBG and mapping strains on the DBG...\nSkipping Step 1!\n"
            for skip in ("-skip1", "-skip2"):
                missing = run_tovrin(["-strains", "missing.txt", "-output", out, skip, "-no-preview"], cwd=work)
                self.assertEqual(missing.returncode, 1, missing.log())
                self.assertEqual(missing.stderr, skipped + "\n\n[FATAL ERROR] Error opening file missing.txt: No such file "
                                 "or directory\n\n",
                                 missing.log())
                again = run_tovrin(["-strains", "strains.txt", "-output", out, skip, "-k", "21", "-no-preview"],
                                   cwd=work)
                self.assertEqual(again.returncode, 0, again.log())
                self.assertIn(skipped + "[WARNING] -k 21 is not used: with %s the graph built by the earlier Step 1 "
                              "in %s/step1 is used, with the k-mer size it was built with.\nDone!\n" % (skip, out),
                              again.stderr, again.log())
                self.assertNotIn("[Starting mapping process... ]", again.stderr)
                with open(os.path.join(out, "visualisations", "index.html")) as f:
                    page = f.read()
                self.assertIn("-strains = strains.txt\n-output = %s\n%s\n-no-preview\n-SFF = q100\n" % (out, skip),
                              page)
                self.assertNotIn("\n-k = ", page)
                self.assertEqual(sorted(os.listdir(step1)), sorted(STEP1_FILES))
                for name in STEP1_FILES:
                    path = os.path.join(step1, name)
                    self.assertEqual((read(path), os.stat(path).st_mtime_ns), before[name], name)


if __name__ == "__main__":
    unittest.main()
