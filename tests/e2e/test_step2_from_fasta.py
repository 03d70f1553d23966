"""Steps 1 and 2 from FASTA files: the causal gene's unitigs come out as the most significant pattern,
with real LMM statistics, and the lineage figures exist."""
import os
import random
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import TempDir, mutate, random_dna, run_tovrin, write_fasta, write_strains_file  # noqa: E402

GEMMA = shutil.which("gemma")
K = 31


@unittest.skipUnless(GEMMA, "gemma is not installed")
class FromFastaTest(unittest.TestCase):
    def test_causal_gene_is_the_top_pattern(self):
        rng = random.Random(21)
        n = 24
        ids = ["st%02d" % i for i in range(n)]
        core = random_dna(4000, rng)
        clade_a = set(range(0, n, 2))  # a lineage with its own SNPs
        lineage_core = mutate(core, rng, 15)
        gene = random_dna(400, rng)
        carriers = set(rng.sample(range(n), n // 2))
        with TempDir() as tmp:
            rows = []
            for i, sid in enumerate(ids):
                genome = mutate(lineage_core if i in clade_a else core, rng, 3)
                contigs = [("c1", genome[:2500]), ("c2", genome[2500:])]
                if i in carriers:
                    contigs.append(("gene", gene))
                path = os.path.join(tmp, sid + ".fa")
                write_fasta(path, contigs)
                flipped = i in (1, 2)  # two strains whose phenotype does not follow the gene
                pheno = int((i in carriers) != flipped)
                rows.append((sid, str(pheno), path))
            write_strains_file(os.path.join(tmp, "strains.txt"), rows)
            tree = "((%s),(%s));" % (",".join(ids[i] for i in sorted(clade_a)),
                                     ",".join(ids[i] for i in range(n) if i not in clade_a))
            with open(os.path.join(tmp, "tree.nwk"), "w") as f:
                f.write(tree + "\n")

            run = run_tovrin(["-strains", "strains.txt", "-output", "out", "-k", str(K), "-GEMMA-path", GEMMA,
                              "-no-preview", "-newick", "tree.nwk", "-SFF", "p0.05"], cwd=tmp)
            self.assertEqual(run.returncode, 0, run.log())

            step1, step2 = os.path.join(tmp, "out", "step1"), os.path.join(tmp, "out", "step2")
            with open(os.path.join(step2, "patterns.txt")) as f:
                lines = f.read().splitlines()
            self.assertEqual(lines[0], "pattern p-value q-value weight wald_statistic")
            top = lines[1].split(" ")
            self.assertLess(float(top[1]), 1e-4, lines[:3])
            with open(os.path.join(step1, "graph.nodes")) as f:
                sequences = [line.split("\t")[1] for line in f.read().splitlines()]
            with open(os.path.join(step1, "gemma_input.unitig_to_pattern.binary")) as f:
                top_unitigs = [int(u) for u, p in (line.split() for line in f) if p == top[0]]
            gene_kmers = {gene[i:i + K] for i in range(len(gene) - K + 1)}
            rc = str.maketrans("ACGT", "TGCA")
            gene_kmers |= {k.translate(rc)[::-1] for k in gene_kmers}
            self.assertTrue(top_unitigs)
            for u in top_unitigs:
                self.assertIn(sequences[u][:K], gene_kmers, "unitig %d of the top pattern is not from the gene" % u)
            for name in ("bugwas_out_SNPs_PC_manhattan.png", "bugwas_out_barplot_BayesianWald_PCs.png",
                         "bugwas_out_tree_branchescolouredbyPC.png"):
                with open(os.path.join(step2, name), "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n", name)


if __name__ == "__main__":
    unittest.main()
