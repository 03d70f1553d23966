"""A whole run whose output folder lies on another file system than the installed TOVRIN_lib (a tmpfs),
through Step 3 and again with -skip2: every copy the report makes (the web resources of lib, the
placeholder previews, the Step-2 figures) must cross the file systems.

Mounting a tmpfs needs root; without it (or when the mount is refused) the test is skipped and says why.
"""
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import TOVRIN_BIN, TmpfsCase, mutate, random_dna, run_tovrin, write_fasta, write_strains_file  # noqa: E402

TOVRIN_LIB = os.path.join(os.path.dirname(os.path.realpath(TOVRIN_BIN)), "TOVRIN_lib")
FIGURES = ["bugwas_out_SNPs_PC_manhattan.png", "bugwas_out_barplot_BayesianWald_PCs.png",
           "bugwas_out_tree_branchescolouredbyPC.png"]


def make_strain_set(folder):
    """Sixteen strains in two lineages, half of them carrying a gene that drives the phenotype."""
    rng = random.Random(5)
    n = 16
    ids = ["st%02d" % i for i in range(n)]
    core = random_dna(3000, rng)
    lineage = set(range(0, n, 2))
    lineage_core = mutate(core, rng, 12)
    gene = random_dna(300, rng)
    carriers = set(rng.sample(range(n), n // 2))
    rows = []
    for i, sid in enumerate(ids):
        genome = mutate(lineage_core if i in lineage else core, rng, 4)
        contigs = [("c1", genome[:1800]), ("c2", genome[1800:])] + ([("gene", gene)] if i in carriers else [])
        path = os.path.join(folder, sid + ".fa")
        write_fasta(path, contigs)
        rows.append((sid, str(int((i in carriers) != (i == 1))), path))
    write_strains_file(os.path.join(folder, "strains.txt"), rows)
    with open(os.path.join(folder, "tree.nwk"), "w") as f:
        f.write("((%s),(%s));\n" % (",".join(ids[i] for i in sorted(lineage)),
                                   ",".join(ids[i] for i in range(n) if i not in lineage)))


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


class OutputOnAnotherFileSystem(TmpfsCase):
    NOT_TESTED = "the run across file systems was not tested"

    def test_a_whole_run_then_skip2_write_their_report_across_file_systems(self):
        self.assertNotEqual(os.stat(self.mount).st_dev, os.stat(TOVRIN_LIB).st_dev)
        make_strain_set(self.tmp)
        out = os.path.join(self.mount, "out")
        common = ["-strains", "strains.txt", "-output", out, "-newick", "tree.nwk", "-no-preview"]
        run = run_tovrin(common + ["-SFF", "q5"], cwd=self.tmp)
        self.assertEqual(run.returncode, 0, run.log())
        self.check_report(out)
        figures = os.path.join(out, "visualisations", "components", "stats")
        for name in FIGURES:
            self.assertEqual(read(os.path.join(figures, name), "rb"), read(os.path.join(out, "step2", name), "rb"), name)

        # Step 2 sorted patterns.txt by q-value, whose ties leave the p-values out of order; -SFF p4 must
        # still take the four smallest p-values.
        run = run_tovrin(common + ["-skip2", "-SFF", "p4"], cwd=self.tmp)
        self.assertEqual(run.returncode, 0, run.log())
        self.check_report(out)
        records = [line.split(" ") for line in read(os.path.join(out, "step2", "patterns.txt")).splitlines()[1:]]
        smallest_p = sorted(records, key=lambda r: float(r[1]))[:4]  # Python's sort is stable too
        self.assertNotEqual(smallest_p, records[:4], "the strain set no longer puts the p-values out of order")
        unitigs_of = [line.split() for line in
                      read(os.path.join(out, "step1", "bugwas_input.unique_rows_to_all_rows.binary")).splitlines()]
        expected = "".join(u + "\n" for r in smallest_p for u in unitigs_of[int(r[0])])
        self.assertEqual(read(os.path.join(out, "step3", "significant_unitigs.txt")), expected)

    def check_report(self, out):
        components = os.path.join(out, "visualisations", "components")
        lib = os.path.join(components, "lib")
        for folder, _, files in os.walk(os.path.join(TOVRIN_LIB, "lib")):
            for name in files:
                source = os.path.join(folder, name)
                copy = os.path.join(lib, os.path.relpath(source, os.path.join(TOVRIN_LIB, "lib")))
                self.assertEqual(read(copy, "rb"), read(source, "rb"), copy)
        pages = sorted(name for name in os.listdir(components) if name.endswith(".html"))
        self.assertTrue(pages, "no component page")
        placeholder = read(os.path.join(TOVRIN_LIB, "lib", "resources", "nopreview.png"), "rb")
        for page in pages:
            self.assertEqual(read(os.path.join(components, page + ".png"), "rb"), placeholder, page)
        self.assertTrue(os.path.isfile(os.path.join(out, "visualisations", "index.html")))


if __name__ == "__main__":
    unittest.main()
