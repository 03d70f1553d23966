"""The lineage analysis of Step 2 (the principal components of the strains' relatedness, each tested
against the phenotype): its result, not only its figures. The R script runs as Step 2 runs it, with a
hook that reports what the analysis found; the per-component p-values are checked against the
ordinary regression t-test, which the test must equal as its shrinkage goes to 0."""
import math
import os
import random
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import SOURCE_DIR, TempDir  # noqa: E402
from step2_fixture import Step1, random_population  # noqa: E402

GEMMA = shutil.which("gemma")
SCRIPT = os.path.join(SOURCE_DIR, "TOVRIN_lib", "TOVRIN.R")

# Sources the script, wraps its lineage analysis so that the result is written to a report, and runs
# the script's main in the step2 folder of every case given, as Step 2 runs it (one R session for all
# the cases, for speed). The report also holds, for every component, the p-value of the ordinary
# t-test in a regression of the phenotype on all the components' scores, and the component's p-value
# from the script's own test with almost no shrinkage (lambda a billionth of the smallest component
# variance).
HOOK = r"""
args <- commandArgs(trailingOnly = TRUE)
source(args[1])
analyse <- lineageAnalysis
lineageAnalysis <- function(rows, tested, patternMeans, phenotypes, gramAll, tree, strainIds, prefix, pValues) {
  effects <- analyse(rows, tested, patternMeans, phenotypes, gramAll, tree, strainIds, prefix, pValues)
  edgePC <- branchPCs(tree, strainIds, effects$vectors)
  ntip <- length(tree$tip.label)
  tips <- vapply(tree$edge[, 2], function(node)
    paste(sort(if (node <= ntip) tree$tip.label[node] else extract.clade(tree, node)$tip.label), collapse = ","), "")
  measured <- !is.na(phenotypes)
  scores <- effects$scores[measured, , drop = FALSE]
  ordinary <- summary(lm(phenotypes[measured] ~ scores))$coefficients[-1, 4]
  spread <- eigen(crossprod(sweep(scores, 2, colMeans(scores))), symmetric = TRUE, only.values = TRUE)$values
  unshrunk <- bayesianWaldPCs(phenotypes[measured], scores, lambda = 1e-9 * min(spread))
  writeLines(c(paste("threshold", sprintf("%.17g", effects$threshold)),
               paste("pc", seq_along(effects$pValues), sprintf("%.17g", effects$pValues), sprintf("%.17g", ordinary),
                     sprintf("%.17g", unshrunk)),
               paste("significant", paste(effects$significant, collapse = ",")),
               paste("pattern", rows[[1]][tested], effects$patternPC),
               paste("branch", edgePC, tips)), report)
  effects
}
# The figures are checked elsewhere.
drawLineageFigures <- function(...) NULL
for (case in args[-(1:3)]) {
  setwd(case)
  report <- "lineage.txt"
  main(c(args[2], "../step1", "../step1/bugwas_input.id_phenotype", "bugwas_out", args[3], "0.01", "../tree.nwk"))
}
"""


class Lineage:
    """What the lineage analysis of one run found."""

    def __init__(self, path):
        self.p, self.t_test, self.unshrunk, self.pattern_pc, self.branch_pc = {}, {}, {}, {}, {}
        with open(path) as f:
            for line in f.read().splitlines():
                fields = line.split(" ")
                if fields[0] == "threshold":
                    self.threshold = float(fields[1])
                elif fields[0] == "pc":
                    self.p[int(fields[1])] = float(fields[2])
                    self.t_test[int(fields[1])] = float(fields[3])
                    self.unshrunk[int(fields[1])] = float(fields[4])
                elif fields[0] == "significant":
                    self.significant = {int(pc) for pc in fields[1].split(",") if pc}
                elif fields[0] == "pattern":
                    self.pattern_pc[int(fields[1])] = int(fields[2])
                elif fields[0] == "branch":
                    self.branch_pc[frozenset(fields[2].split(","))] = int(fields[1])

    def __str__(self):
        return "p-values %s, t-test p-values %s, significant %s" % (self.p, self.t_test, sorted(self.significant))


def analyse(cases):
    """The lineage analyses of the (Step1, Newick tree) cases, in order."""
    with TempDir() as tmp:
        folders = []
        for i, (step1, newick) in enumerate(cases):
            case = os.path.join(tmp, "case%d" % i)
            step1.write(os.path.join(case, "step1"), random.Random(1))
            os.makedirs(os.path.join(case, "step2"))
            with open(os.path.join(case, "tree.nwk"), "w") as f:
                f.write(newick + "\n")
            folders.append(os.path.join(case, "step2"))
        with open(os.path.join(tmp, "hook.R"), "w") as f:
            f.write(HOOK)
        command = ["Rscript", "--vanilla", os.path.join(tmp, "hook.R"), SCRIPT, os.path.dirname(SCRIPT) + "/",
                   GEMMA] + folders
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        reports = [os.path.join(folder, "lineage.txt") for folder in folders]
        assert run.returncode == 0 and all(map(os.path.exists, reports)), run.stdout
        return [Lineage(report) for report in reports]


def lineage_stem(ids, raw_row):
    """The tree's branch above the strains that have the row (its clade, or its complement's at the root)."""
    clade = frozenset(s for s, v in zip(ids, raw_row) if v)
    return clade, frozenset(ids) - clade


def stem_pc(lineage, clades):
    pcs = [lineage.branch_pc[c] for c in clades if c in lineage.branch_pc]
    assert pcs, "the phenotype's lineage is a clade of the tree"
    return pcs[0]


@unittest.skipUnless(GEMMA, "gemma is not installed")
class LineageEffectsTest(unittest.TestCase):
    def test_phenotype_following_one_lineage_marks_its_component(self):
        seeds, cases, expected = (3, 7, 12), [], []
        for seed in seeds:
            rng = random.Random(seed)
            # One strain without phenotype is left out of the test but keeps its place in the tree.
            ids, phenos, rows, newick, causal = random_population(30, rng, lineage=True, nan_strains={5})
            step1 = Step1(ids, phenos, rows)
            cases.append((step1, newick))
            expected.append((lineage_stem(ids, rows[causal[0]]), step1.pattern_of_unitig[causal[0]]))
        for seed, lineage, (clades, causal_pattern) in zip(seeds, analyse(cases), expected):
            with self.subTest(seed=seed):
                self.assertIn(stem_pc(lineage, clades), lineage.significant, str(lineage))
                self.assertIn(lineage.pattern_pc[causal_pattern], lineage.significant, str(lineage))
                self.assertLess(len(lineage.significant), len(lineage.p), "not every component follows the phenotype")

    def test_phenotype_unrelated_to_the_tree_marks_none(self):
        seeds, cases = (1, 2, 3, 4, 5), []
        for seed in seeds:
            rng = random.Random(seed)
            ids, _, rows, newick, _ = random_population(30, rng, lineage=True)
            cases.append((Step1(ids, ["%.6f" % rng.gauss(0, 1) for _ in ids], rows), newick))
        for seed, lineage in zip(seeds, analyse(cases)):
            with self.subTest(seed=seed):
                self.assertGreater(len(lineage.p), 1)
                self.assertEqual(lineage.significant, set(), str(lineage))
                self.assertAlmostEqual(lineage.threshold, 0.05 / len(lineage.p))

    def test_component_p_values_at_20_strains_agree_with_the_t_test(self):
        # sigma^2 is estimated from 20 strains: a normal reference puts the lineage's p-value some 25
        # orders of magnitude below the t-test's. The test's own p-value must stay near it, and no
        # component may claim much more evidence than the t-test gives it.
        settings, cases, stems = ((4, 0.3), (9, 0.3), (15, 1.0)), [], []
        for seed, noise in settings:
            rng = random.Random(seed)
            ids, phenos, rows, newick, causal = random_population(20, rng, lineage=True, noise=noise)
            cases.append((Step1(ids, phenos, rows), newick))
            stems.append(lineage_stem(ids, rows[causal[0]]))
        for (seed, noise), lineage, clades in zip(settings, analyse(cases), stems):
            with self.subTest(seed=seed, noise=noise):
                stem = stem_pc(lineage, clades)
                self.assertLess(lineage.t_test[stem], 1e-3, "the fixture's lineage effect is clear")
                self.assertLess(abs(math.log10(lineage.p[stem] / lineage.t_test[stem])), 1, str(lineage))
                for pc, p in lineage.p.items():
                    self.assertGreater(math.log10(p), math.log10(lineage.t_test[pc]) - 1, (pc, str(lineage)))
                    # Without shrinkage the noise and the degrees of freedom are those of the regression.
                    self.assertLess(abs(lineage.unshrunk[pc] / lineage.t_test[pc] - 1), 1e-6,
                                    (pc, lineage.unshrunk[pc], lineage.t_test[pc]))


if __name__ == "__main__":
    unittest.main()
