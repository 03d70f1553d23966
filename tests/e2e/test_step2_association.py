"""Step 2 on generated step1 folders: the statistics against GEMMA run directly, the -maf filter,
the sort of patterns.txt, the numbers tested for phenotype texts, paths with shell characters, the
lineage figures and the failures."""
import os
import random
import re
import shutil
import stat
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import TOVRIN_BIN, Run, TempDir, run_tovrin  # noqa: E402
from step2_fixture import Step1, phenotype_value, random_population, strains_file_of  # noqa: E402

GEMMA = shutil.which("gemma")
RULE = "#" * 80
HEADER = "pattern p-value q-value weight wald_statistic"


def sh_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def step2_args(output, *extra, gemma=GEMMA):
    return (["-skip1", "-strains", strains_file_of(output), "-output", output, "-GEMMA-path", gemma, "-no-preview"]
            + list(extra))


def read_patterns_txt(path):
    with open(path) as f:
        lines = f.read().split("\n")
    assert lines[-1] == "", "patterns.txt must end with a line feed"
    return lines[0], [line.split(" ") for line in lines[1:-1]]


def minor_frequency(row, with_pheno):
    ones = sum(row[i] for i in with_pheno)
    return min(ones, len(with_pheno) - ones) / len(with_pheno)


def gemma_directly(folder, step1, tested):
    """GEMMA's own relatedness (-gk 1) over every unitig, then its LMM on the tested patterns."""
    os.makedirs(folder)
    unitigs = os.path.join(folder, "unitigs.txt")
    with open(unitigs, "w") as f:
        for j, row in enumerate(step1.unitig_rows()):
            f.write("u%d,1,0,%s\n" % (j, ",".join(map(str, row))))
    patterns = os.path.join(folder, "patterns.txt")
    with open(patterns, "w") as f:
        for p in tested:
            f.write("%d,1,0,%s\n" % (p, ",".join(map(str, step1.patterns[p]))))
    pheno = os.path.join(folder, "pheno.txt")
    with open(pheno, "w") as f:
        f.write("".join(ph + "\n" for ph in step1.phenotypes))
    common = ["-p", pheno, "-maf", "0", "-miss", "1", "-outdir", folder]
    subprocess.run([GEMMA, "-g", unitigs, "-gk", "1", "-o", "kin"] + common, check=True, capture_output=True)
    subprocess.run([GEMMA, "-g", patterns, "-k", os.path.join(folder, "kin.cXX.txt"), "-lmm", "1", "-o", "lmm"]
                   + common, check=True, capture_output=True)
    with open(os.path.join(folder, "lmm.assoc.txt")) as f:
        names = f.readline().split()
        rows = [dict(zip(names, line.split())) for line in f]
    return {int(r["rs"]): (float(r["p_wald"]), float(r["beta"]), float(r["se"])) for r in rows}


def r_bh(pvalues):
    script = "p <- scan(file('stdin'), quiet=TRUE); cat(sprintf('%.17g', p.adjust(p, 'BH')), sep='\\n')"
    out = subprocess.run(["Rscript", "--vanilla", "-e", script], input="\n".join(map(repr, pvalues)),
                         capture_output=True, text=True, check=True).stdout
    return [float(x) for x in out.split()]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path + " is not a PNG image"
    assert head[12:16] == b"IHDR"
    return struct.unpack(">II", head[16:24])


def close(a, b, rel=1e-5):
    return abs(a - b) <= rel * max(abs(a), abs(b)) + 1e-300


class Step2Case(unittest.TestCase):
    def assertStep2Finished(self, run):
        # The Step-3 line is printed only once statistical_test has returned.
        self.assertIn("Step 3. Building visualisation around significant unitigs...", run.stderr, run.log())


@unittest.skipUnless(GEMMA, "gemma is not installed")
class StatisticsTest(Step2Case):
    """30 strains, one without phenotype, a causal unitig group and a unitig only the NA strain has."""

    @classmethod
    def setUpClass(cls):
        rng = random.Random(11)
        ids, phenos, rows, cls.newick, causal = random_population(30, rng, nan_strains={3})
        rows.append([1 if i == 3 else 0 for i in range(30)])  # varies only through the strain without phenotype
        cls.step1 = Step1(ids, phenos, rows)
        cls.causal_pattern = cls.step1.pattern_of_unitig[causal[0]]
        cls.with_pheno = [i for i, ph in enumerate(phenos) if ph != "NA"]

    def expected_tested(self, maf):
        return [p for p, row in enumerate(self.step1.patterns)
                if 0 < sum(row[i] for i in self.with_pheno) < len(self.with_pheno)
                and minor_frequency(row, self.with_pheno) >= maf]

    def test_statistics_equal_gemma_run_directly_and_sorted_by_p(self):
        with TempDir() as tmp:
            self.step1.write(os.path.join(tmp, "out", "step1"), random.Random(1))
            run = run_tovrin(step2_args("out", "-maf", "0.1", "-SFF", "p0.05"), cwd=tmp)
            self.assertStep2Finished(run)
            header, rows = read_patterns_txt(os.path.join(tmp, "out", "step2", "patterns.txt"))
            self.assertEqual(header, HEADER)
            tested = self.expected_tested(0.1)
            self.assertLess(len(tested), len(self.expected_tested(0.0)), "the fixture must have patterns below -maf")
            self.assertEqual(sorted(int(r[0]) for r in rows), tested)
            self.assertIn("\n".join([RULE, "Stats: ", "Total number of patterns: %d" % len(tested), RULE]),
                          run.stdout)

            direct = gemma_directly(os.path.join(tmp, "direct"), self.step1, tested)
            for pattern, p, q, weight, wald in rows:
                gp, gbeta, gse = direct[int(pattern)]
                self.assertTrue(close(float(p), gp), (pattern, p, gp))
                self.assertTrue(close(float(weight), gbeta), (pattern, weight, gbeta))
                self.assertTrue(close(float(wald), (gbeta / gse) ** 2, 1e-4), (pattern, wald))
            pvalues = [float(r[1]) for r in rows]
            self.assertEqual(pvalues, sorted(pvalues))
            for r, bh in zip(rows, r_bh(pvalues)):
                self.assertTrue(close(float(r[2]), bh, 1e-9), (r, bh))
            self.assertEqual(int(rows[0][0]), self.causal_pattern)
            self.assertFalse(os.path.exists(os.path.join(tmp, "out", "step2", "tmp")))
            self.assertFalse([f for f in os.listdir(os.path.join(tmp, "out", "step2")) if f.endswith(".png")])

    def test_maf_zero_sorted_by_q_and_untestable_patterns_last(self):
        with TempDir() as tmp:
            self.step1.write(os.path.join(tmp, "out", "step1"), random.Random(1))
            # The tree also holds a strain that is not analysed (as NA strains dropped from the test are):
            # its tip is dropped with a warning.
            with open(os.path.join(tmp, "tree.nwk"), "w") as f:
                f.write("(%s:0.1,Zdropped:0.2);\n" % self.newick.strip().rstrip(";"))
            # The tree also runs the lineage analysis over patterns that do not vary at all.
            run = run_tovrin(step2_args("out", "-maf", "0", "-newick", "tree.nwk"), cwd=tmp)
            self.assertStep2Finished(run)
            self.assertIn("\n[WARNING] Dropping tips of the tree that are not analysed strains: Zdropped\n", run.stdout)
            self.assertIn(" '0' '%s' 2>&1" % os.path.join(tmp, "tree.nwk"), run.stderr)
            _, rows = read_patterns_txt(os.path.join(tmp, "out", "step2", "patterns.txt"))
            self.assertEqual(sorted(int(r[0]) for r in rows), self.expected_tested(0.0))
            qvalues = [float(r[2]) for r in rows]
            self.assertEqual(qvalues, sorted(qvalues))
            # With -maf 0 every pattern passes the filter; those that do not vary among the strains with a
            # phenotype (the all-zero one, the NA strain's own) come last with NA, where reading stops.
            with open(os.path.join(tmp, "out", "step2", "bugwas_out_TOVRIN_patterns.txt")) as f:
                result = f.read().splitlines()
            untestable = sorted(set(range(len(self.step1.patterns))) - set(self.expected_tested(0.0)))
            self.assertEqual(len(untestable), 2)
            self.assertEqual(result[len(rows):], ["%d NA NA NA NA" % p for p in untestable])


def hex_without_exponent(value):
    """A double as a hexadecimal number with a fraction and no binary exponent (2.75 is 0x2.c)."""
    whole, fraction, digits = int(abs(value)), abs(value) - int(abs(value)), ""
    while fraction:
        fraction *= 16  # exact: the fraction has finitely many binary digits
        digits += "%x" % int(fraction)
        fraction -= int(fraction)
    return "%s0x%x.%s" % ("-" if value < 0 else "", whole, digits)


@unittest.skipUnless(GEMMA, "gemma is not installed")
class PhenotypeTextsTest(Step2Case):
    """Step 1 keeps a phenotype's text and counts the number that leads it; Step 2 must test the very
    same numbers, whatever form the text has."""

    def test_statistics_equal_those_of_the_numbers_step1_counts(self):
        rng = random.Random(13)
        ids, phenos, rows, _, causal = random_population(24, rng)
        forms = [
            hex_without_exponent,                            # 0x2.c
            lambda v: v.hex().upper(),                       # 0X1.6000000000000P+1
            lambda v: repr(v) + "x",                         # text after the number
            lambda v: "%.17e" % v + "e",                     # an exponent sign without digits
            lambda v: ("%.6f" % v).replace(".", ","),        # a decimal comma: only the whole part counts
        ]
        texts = [forms[i % len(forms)](float(ph)) for i, ph in enumerate(phenos)]
        numbers = [repr(phenotype_value(t)) for t in texts]
        self.assertNotEqual(numbers, [repr(float(ph)) for ph in phenos], "the commas change some numbers")
        results = []
        for written in (texts, numbers):
            with TempDir() as tmp:
                Step1(ids, written, rows).write(os.path.join(tmp, "out", "step1"), random.Random(1))
                run = run_tovrin(step2_args("out"), cwd=tmp)
                self.assertStep2Finished(run)
                with open(os.path.join(tmp, "out", "step2", "patterns.txt")) as f:
                    results.append(f.read())
        self.assertEqual(results[0], results[1])
        self.assertGreater(results[0].count("\n"), 10)


@unittest.skipUnless(GEMMA, "gemma is not installed")
class PathsAndFiguresTest(Step2Case):
    def test_shell_characters_in_every_path_and_three_figures(self):
        with TempDir() as tmp:
            odd = "a b'c $(touch PWNED);&"
            install = os.path.join(tmp, "inst " + odd)
            os.makedirs(install)
            shutil.copy(TOVRIN_BIN, install)
            shutil.copytree(os.path.join(os.path.dirname(TOVRIN_BIN), "TOVRIN_lib"), os.path.join(install, "TOVRIN_lib"))
            work = os.path.join(tmp, "work " + odd)
            os.makedirs(work)
            rng = random.Random(3)
            ids, phenos, rows, newick, causal = random_population(24, rng, lineage=True)
            step1 = Step1(ids, phenos, rows)
            output = "out " + odd
            step1.write(os.path.join(work, output, "step1"), rng)
            tree = "tree " + odd + ".nwk"
            with open(os.path.join(work, tree), "w") as f:
                f.write(newick + "\n")

            run = run_tovrin_at(os.path.join(install, "TOVRIN"), step2_args(output + "//", "-newick", tree), work)
            self.assertStep2Finished(run)
            lib = os.path.join(install, "TOVRIN_lib") + "/"
            step1_dir = os.path.join(work, output, "step1")
            command = " ".join([sh_quote("Rscript"), "--vanilla", sh_quote(lib + "/TOVRIN.R"), sh_quote(lib),
                                sh_quote(step1_dir), sh_quote(step1_dir + "/bugwas_input.id_phenotype"), "bugwas_out",
                                sh_quote(GEMMA), sh_quote("0.01"), sh_quote(os.path.join(work, tree)), "2>&1"])
            self.assertIn("Executing " + command + "...\n", run.stderr)
            self.assertIn("Executing " + command + " - Done!\n", run.stderr)
            for folder in (tmp, install, work, os.path.join(work, output)):
                self.assertNotIn("PWNED", os.listdir(folder))

            step2 = os.path.join(work, output, "step2")
            _, stats = read_patterns_txt(os.path.join(step2, "patterns.txt"))
            self.assertEqual(int(stats[0][0]), step1.pattern_of_unitig[causal[0]])
            for name in ("bugwas_out_SNPs_PC_manhattan.png", "bugwas_out_barplot_BayesianWald_PCs.png",
                         "bugwas_out_tree_branchescolouredbyPC.png"):
                width, height = png_size(os.path.join(step2, name))
                self.assertGreaterEqual(min(width, height), 500, name)


def run_tovrin_at(binary, args, cwd):
    """run_tovrin for a copy of the executable installed elsewhere."""
    p = subprocess.run([binary] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    return Run([binary] + args, p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"))


def write_stub(path, body):
    """An executable shell script that passes the probe of its program (no arguments or --version)."""
    with open(path, "w") as f:
        f.write('#!/bin/sh\nif [ $# -eq 0 ] || [ "$1" = --version ]; then exit 0; fi\n' + body + "\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


@unittest.skipUnless(GEMMA, "gemma is not installed")
class FailureTest(Step2Case):
    def test_each_failure_reports_and_ends_with_status_1(self):
        rng = random.Random(5)
        ids, phenos, rows, newick, _ = random_population(20, rng)
        tree_missing_one = newick.replace("S01", "X99")
        # GEMMA is given every pattern that varies (-maf 0.01 keeps all of them at 20 strains).
        n_tested = sum(1 for row in Step1(ids, phenos, rows).patterns if 0 < sum(row) < len(ids))
        gemma_header = "chr\\trs\\tps\\tbeta\\tse\\tp_wald\\n"

        cases = [
            ("fewer than three phenotypes", Step1(ids, ["1.5", "2.5"] + ["NA"] * 18, rows), [], None,
             "[ERROR] Only 2 strain(s) have a phenotype; the association test needs at least 3. "
             "Give more strains a real-number phenotype in the strains file"),
            ("constant phenotype", Step1(ids, ["1"] * 20, rows), [], None,
             "[ERROR] All 20 strains with a phenotype have the same phenotype (1). "
             "Give strains with different phenotypes; a constant phenotype cannot be tested"),
            ("unreadable input", Step1(ids, phenos, rows), [], "gemma_input.pattern_to_nb_of_unitigs.binary",
             "[ERROR] Cannot read the file {step1}/gemma_input.pattern_to_nb_of_unitigs.binary. "
             "Run TOVRIN again without -skip1 into a new output folder, so that Step 1 writes its files anew"),
            ("GEMMA fails", Step1(ids, phenos, rows), ["-GEMMA-path", "{tmp}/bad gemma"], None,
             "fake gemma: cannot fit\n[ERROR] GEMMA ({tmp}/bad gemma) failed with exit status 3 and wrote no result "
             "file. Check its output above; you can give TOVRIN a working GEMMA through -GEMMA-path"),
            ("GEMMA writes nothing", Step1(ids, phenos, rows), ["-GEMMA-path", "{tmp}/silent gemma"], None,
             "[ERROR] GEMMA ({tmp}/silent gemma) ended with exit status 0 but wrote no result file. "
             "Check its output above; you can give TOVRIN a working GEMMA through -GEMMA-path"),
            ("GEMMA's result is cut", Step1(ids, phenos, rows), ["-GEMMA-path", "{tmp}/cut gemma"], None,
             "[ERROR] GEMMA ({tmp}/cut gemma) ended with exit status 0 but its result file {step2}/tmp/lmm.assoc.txt "
             "is cut: its last line has no line end. "
             "Check its output above; you can give TOVRIN a working GEMMA through -GEMMA-path"),
            ("GEMMA's result is short", Step1(ids, phenos, rows), ["-GEMMA-path", "{tmp}/short gemma"], None,
             "[ERROR] GEMMA ({tmp}/short gemma) ended with exit status 0 but its result file {step2}/tmp/lmm.assoc.txt "
             "is cut: it holds 1 of the %d tested variants. " % n_tested +
             "Check its output above; you can give TOVRIN a working GEMMA through -GEMMA-path"),
            ("tree tips differ", Step1(ids, phenos, rows), ["-newick", "{tmp}/tree.nwk"], None,
             "[ERROR] The tips of the tree {tmp}/tree.nwk are not the strain ids (strains missing from the tree: "
             "S01). Give -newick a tree that holds every strain id of the strains file as a tip"),
        ]
        for name, step1, extra, remove, message in cases:
            with self.subTest(name), TempDir() as tmp:
                step1_dir = os.path.join(tmp, "out", "step1")
                step1.write(step1_dir, random.Random(1))
                if remove:
                    # A folder in its place: the run finds the file there, and the script cannot read it.
                    os.remove(os.path.join(step1_dir, remove))
                    os.mkdir(os.path.join(step1_dir, remove))
                write_stub(os.path.join(tmp, "bad gemma"), 'echo "fake gemma: cannot fit"; exit 3')
                write_stub(os.path.join(tmp, "silent gemma"), "exit 0")
                write_stub(os.path.join(tmp, "cut gemma"), "printf '%s1\\t3\\t0' > tmp/lmm.assoc.txt" % gemma_header)
                write_stub(os.path.join(tmp, "short gemma"),
                                 "printf '%s1\\t3\\t0\\t0.5\\t0.1\\t0.01\\n' > tmp/lmm.assoc.txt" % gemma_header)
                # An earlier run's GEMMA result in the scratch folder must not pass for this run's.
                step2 = os.path.join(tmp, "out", "step2")
                os.makedirs(os.path.join(step2, "tmp"))
                with open(os.path.join(step2, "tmp", "lmm.assoc.txt"), "w") as f:
                    f.write("chr\trs\tps\tbeta\tse\tp_wald\n")
                with open(os.path.join(tmp, "tree.nwk"), "w") as f:
                    f.write(tree_missing_one + "\n")
                extra = [a.format(tmp=tmp) for a in extra]
                if extra[:1] == ["-GEMMA-path"]:
                    args = step2_args(os.path.join(tmp, "out"), *extra[2:], gemma=extra[1])
                else:
                    args = step2_args(os.path.join(tmp, "out"), *extra)
                run = run_tovrin(args, cwd=tmp)
                self.assertEqual(run.returncode, 1, run.log())
                # The script's own output stays in place; its reason for failing heads the fatal block.
                echoed, reason = message.format(tmp=tmp, step1=step1_dir, step2=step2).rsplit("[ERROR] ", 1)
                self.assertIn(echoed, run.stdout, run.log())
                self.assertNotIn("[ERROR]", run.stdout, run.log())
                self.assertRegex(run.stderr, r"\n\n\[FATAL ERROR\] " + re.escape(reason) +
                                 r"\nError executing .*TOVRIN\.R.* 2>&1\. Exit status: 1\n\n\n$")
                self.assertFalse(os.path.exists(os.path.join(step2, "bugwas_out_TOVRIN_patterns.txt")))
                self.assertFalse(os.path.exists(os.path.join(step2, "patterns.txt")))


@unittest.skipUnless(GEMMA, "gemma is not installed")
class StaleResultsTest(Step2Case):
    """A run of Step 2 whose R script ends with status 0 without writing its whole result must fail, and
    must not leave the previous run's results in step2 for Step 3 or a later -skip2 to take."""

    def test_script_without_a_whole_result_fails_and_no_earlier_result_is_left(self):
        with TempDir() as tmp:
            rng = random.Random(4)
            ids, phenos, rows, newick, _ = random_population(20, rng, lineage=True)
            output = os.path.join(tmp, "out")
            Step1(ids, phenos, rows).write(os.path.join(output, "step1"), rng)
            with open(os.path.join(tmp, "tree.nwk"), "w") as f:
                f.write(newick + "\n")
            step2 = os.path.join(output, "step2")
            first = run_tovrin(step2_args(output, "-newick", "tree.nwk"), cwd=tmp)
            self.assertEqual(first.returncode, 0, first.log())
            previous = os.path.join(tmp, "previous step2")
            shutil.copytree(step2, previous)
            self.assertEqual(len(os.listdir(previous)), 5, "the result, three figures and patterns.txt")

            cut_script = os.path.join(tmp, "cut Rscript")
            write_stub(cut_script, "printf '3 0.01 0.02 1.5 6.1\\n7 0.2' > bugwas_out_TOVRIN_patterns.txt")
            result = os.path.join(step2, "bugwas_out_TOVRIN_patterns.txt")
            fix = (" Check the script's output above and give -Rscript-path a working Rscript (%s was run), then run "
                   "TOVRIN again with -skip1.")
            cases = [
                ("/bin/true", "The R script ended with status 0 but did not write %s." % result + fix % "/bin/true",
                 ["tmp"]),
                (cut_script, "Error reading %s: its last line has no line end, the file is cut, though the R script "
                             "ended with status 0." % result + fix % cut_script,
                 ["bugwas_out_TOVRIN_patterns.txt", "tmp"]),
            ]
            for rscript, message, left in cases:
                with self.subTest(rscript=rscript):
                    shutil.rmtree(step2)
                    shutil.copytree(previous, step2)
                    run = run_tovrin(step2_args(output, "-newick", "tree.nwk", "-Rscript-path", rscript), cwd=tmp)
                    self.assertEqual(run.returncode, 1, run.log())
                    self.assertTrue(run.stderr.endswith("\n\n[FATAL ERROR] " + message + "\n\n"), run.log())
                    self.assertEqual(sorted(os.listdir(step2)), left)


@unittest.skipUnless(GEMMA, "gemma is not installed")
class GemmaBatchTest(Step2Case):
    """GEMMA 0.98.5 crashes when the number of variants it tests is a multiple of 20000, 0 included."""

    def test_zero_and_20000_tested_patterns(self):
        rng = random.Random(8)
        n = 24
        ids = ["S%02d" % i for i in range(n)]
        phenos = ["%.3f" % rng.gauss(0, 1) for _ in range(n)]
        distinct = set()
        while len(distinct) < 20000:
            ones = rng.randint(1, n // 2 - 1)
            distinct.add(tuple(sorted(rng.sample(range(n), ones))))
        rows = [[1 if i in s else 0 for i in range(n)] for s in sorted(distinct)] + [[0] * n]
        step1 = Step1(ids, phenos, rows)
        for maf, expected in (("0.5", 0), ("0.01", 20000)):
            with self.subTest(maf=maf), TempDir() as tmp:
                step1.write(os.path.join(tmp, "out", "step1"), random.Random(1))
                run = run_tovrin(step2_args("out", "-maf", maf), cwd=tmp)
                self.assertStep2Finished(run)
                header, stats = read_patterns_txt(os.path.join(tmp, "out", "step2", "patterns.txt"))
                self.assertEqual(header, HEADER)
                self.assertEqual(len(stats), expected)
                self.assertEqual(len({r[0] for r in stats}), expected)
                self.assertIn("Total number of patterns: %d\n" % expected, run.stdout)


if __name__ == "__main__":
    unittest.main()
