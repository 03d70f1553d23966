"""Step 1 end to end: the unitig graph and the association inputs of small generated strain sets,
checked against a plain k-mer computation done here (step1_check), at every k-mer width boundary."""
import os
import random
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from common import run_tovrin, TempDir, write_fasta, write_strains_file  # noqa: E402
import step1_check as chk  # noqa: E402

PIECE = 10000  # length of the pieces Step 1 cuts the strains' sequences into for the graph library

STEP1_FILES = ["graph.nodes", "graph.edges.dbg", "bugwas_input.id_phenotype", "bugwas_input.all_rows.binary",
               "bugwas_input.unique_rows.binary", "bugwas_input.unique_rows_to_all_rows.binary",
               "gemma_input.pattern_to_nb_of_unitigs.binary", "gemma_input.unitig_to_pattern.binary",
               "weight_correction", "unitigs2PhenoCounter", "phenoCounter"]


def read(path):
    with open(path) as f:
        return f.read()


class Step1Case(unittest.TestCase):
    def assertSameText(self, name, actual, expected):
        if actual == expected:
            return
        a, e = actual.split("\n"), expected.split("\n")
        line = next((i for i in range(min(len(a), len(e))) if a[i] != e[i]), min(len(a), len(e)))
        self.fail("%s differs at line %d (%d lines, expected %d):\n  got      %r\n  expected %r" % (
            name, line + 1, len(a), len(e), a[line][:200] if line < len(a) else None,
            e[line][:200] if line < len(e) else None))

    def run_step1(self, work, rows, k, extra=()):
        """Writes the strains file, runs TOVRIN and returns (run, step1 folder)."""
        strains_file = os.path.join(work, "strains.txt")
        write_strains_file(strains_file, rows)
        out = os.path.join(work, "out put,1", "res")
        run = run_tovrin(["-strains", strains_file, "-output", out, "-k", str(k), "-nb-cores", "2", "-no-preview"]
                         + list(extra), cwd=work)
        self.assertIn("[Mapping process finished!]", run.stderr, run.log())
        return run, os.path.join(out, "step1")

    def check_all(self, run, step1, strains, paths, k):
        """Every Step-1 file against the independent computation; returns the unitigs."""
        for name in STEP1_FILES:
            self.assertTrue(os.path.isfile(os.path.join(step1, name)), name + "\n" + run.log())
        for gone in ("graph.unitigs", "graph.h5", "tmp"):
            self.assertFalse(os.path.exists(os.path.join(step1, gone)), gone)
        kmer_set = set()
        for p in paths:
            kmer_set |= chk.strain_kmers(p, k)
        unitigs = chk.parse_nodes(read(os.path.join(step1, "graph.nodes")))
        chk.check_unitigs(self, unitigs, kmer_set, k)
        self.assertSameText("graph.edges.dbg", read(os.path.join(step1, "graph.edges.dbg")),
                            chk.expected_edges(unitigs, k))
        self.assertIn("%s\nStats: \nNumber of kmers: %d\nNumber of unitigs: %d\n%s\n" % (
            "#" * 80, len(kmer_set), len(unitigs), "#" * 80), run.stdout)

        matrix = chk.presence(unitigs, paths, k)
        files, _ = chk.association_files(strains, matrix)
        for name, text in files.items():
            self.assertSameText(name, read(os.path.join(step1, name)), text)
        archive = read(os.path.join(step1, "phenoCounter"))
        version = archive.split(" ")[2]
        self.assertTrue(version.isdigit() and int(version) >= 14, archive)
        per_unitig, all_strains = chk.counter_archives(strains, matrix, version)
        self.assertSameText("unitigs2PhenoCounter", read(os.path.join(step1, "unitigs2PhenoCounter")), per_unitig)
        self.assertSameText("phenoCounter", archive, all_strains)
        return unitigs


class MainStrainSet(Step1Case):
    """Ten strains in several formats under a folder with a blank whose last part is named gz,
    written to an output folder with a blank and a comma; two of them carry a circular plasmid."""

    def test_step1_files_match_the_kmer_computation(self):
        rng = random.Random(7)
        k = 31
        with TempDir() as work:
            data = os.path.join(work, "strain files", "gz")
            os.makedirs(data)
            os.symlink(os.path.join(work, "strain files"), os.path.join(work, "data"))
            rows, paths, strains = [], [], []
            plasmid = "".join(rng.choice("ACGT") for _ in range(500))
            for s, records in enumerate(chk.strain_set(rng, 10, 30000, k)):
                if s in (4, 7):  # a circular plasmid, its contig ending with its first k-1 bases again
                    records.append(("plasmid", plasmid + plasmid[:k - 1]))
                name = ["strain_%d.fa", "strain_%d.fa", "strain_%d.fa", "strain_%d.fa.gz", "strain_%d.fq",
                        "strain_%d.fa"][min(s, 5)] % s
                path = os.path.join(data, name)
                if name.endswith(".gz") or s == 5:  # strain 5: compressed without the .gz ending
                    chk.write_gzip_fasta(path, records)
                elif name.endswith(".fq"):
                    chk.write_fastq(path, records)
                else:
                    write_fasta(path, records, width=60 + s)
                pheno = ["0", "1", "0.5", "1"][s % 4]
                rows.append(("S%d" % s, pheno, os.path.join("data", "gz", name)))
                paths.append(path)
                strains.append(("S%d" % s, pheno))
            run, step1 = self.run_step1(work, rows, k)
            unitigs = self.check_all(run, step1, strains, paths, k)
            kinds = set(line.split("\t")[2] for line in read(os.path.join(step1, "graph.edges.dbg")).split("\n")[:-1])
            self.assertEqual(kinds, {"FF", "FR", "RF", "RR"})
            self.assertGreater(len(unitigs), 50)
            # the plasmid's unitig: both walks from its seed go once round the circle, back onto the seed
            self.assertIn(2 * len(plasmid) + k, [len(u) for u in unitigs])

            err = run.stderr
            order = ["Step 1. Building DBG and mapping strains on the DBG...", "Graph: building unitigs",
                     "Loading endpoints of unitigs", "Building .nodes and .edges files",
                     "[Starting mapping process... ]\nUsing 2 cores to map 10 read files.\n",
                     "\n\n[Generating bugwas and gemma input]...\n[Generating bugwas and gemma input] - Done!\n"
                     "[Generating unitigs2PhenoCounter...]\n[Generating unitigs2PhenoCounter...] - Done!\n"
                     "\n[Mapping process finished!]\n"]
            positions = [err.find(text) for text in order]
            self.assertTrue(all(p >= 0 for p in positions) and positions == sorted(positions), run.log())
            # 5 records per strain: each strain adds 10 to the counter once
            counts = [int(c) for c in re.findall(r"\r(\d+) reads processed\.", err)]
            self.assertEqual(sorted(counts), list(range(10, 101, 10)))


class KmerWidths(Step1Case):
    """k on both sides of every integer width; palindromic k-mers (even k) and (k-1)-mers (odd k)
    placed at branching points."""

    def strains_with_palindromes(self, rng, k):
        records = chk.strain_set(rng, 6, 4000, k)
        half = "".join(rng.choice("ACGT") for _ in range((k - 1) // 2 if k % 2 else k // 2))
        pal = half + chk.rc(half)
        self.assertEqual(pal, chk.rc(pal))
        for s in (0, 3):  # the same palindrome in two different contexts
            flank = lambda: "".join(rng.choice("ACGT") for _ in range(2 * k))
            records[s].append(("palindrome", flank() + pal + flank()))
        return records, pal

    def test_boundaries(self):
        for k in (31, 32, 63, 64, 95, 96, 127):
            with self.subTest(k=k), TempDir() as work:
                rng = random.Random(k)
                records, pal = self.strains_with_palindromes(rng, k)
                rows, paths, strains = [], [], []
                for s, recs in enumerate(records):
                    path = os.path.join(work, "s%d.fa" % s)
                    write_fasta(path, recs)
                    rows.append(("s%d" % s, str(s % 2), path))
                    paths.append(path)
                    strains.append(("s%d" % s, str(s % 2)))
                run, step1 = self.run_step1(work, rows, k)
                unitigs = self.check_all(run, step1, strains, paths, k)
                if k % 2:
                    # the rule for palindromic (k-1)-mers made a difference here
                    ends = [u[:k - 1] for u in unitigs] + [u[-(k - 1):] for u in unitigs]
                    self.assertIn(pal, ends + [chk.rc(e) for e in ends])
                    self.assertNotEqual(chk.expected_edges(unitigs, k, palindrome_rule=False),
                                        read(os.path.join(step1, "graph.edges.dbg")))

    def test_contigs_cut_into_pieces(self):
        """Contigs longer than the pieces the graph library is given (PIECE bases, overlapping by
        k - 1), with N runs and, for even k, a palindromic k-mer placed across piece borders; the
        border at 3 * step is left clean."""
        for k in (31, 63, 64, 127):
            with self.subTest(k=k), TempDir() as work:
                rng = random.Random(1000 + k)
                step = PIECE - (k - 1)  # piece i of a contig starts at i * step
                genome = "".join(rng.choice("ACGT") for _ in range(3 * PIECE))
                rows, paths, strains = [], [], []
                for s in range(3):
                    g = list(chk.mutate(rng, genome, snps=40, indels=0))
                    g[PIECE - 1] = g[step] = "N"                      # last base of piece 0, first of piece 1
                    g[2 * step - 4:2 * step + k // 2] = "N" * (k // 2 + 4)  # a run across the next border
                    contig = "".join(g)
                    if k % 2 == 0:
                        half = "".join(rng.choice("ACGT") for _ in range(k // 2))
                        pal = half + chk.rc(half)
                        at = PIECE - k // 2 - s
                        contig = contig[:at] + pal + contig[at + k:]
                    path = os.path.join(work, "p%d.fa" % s)
                    # same coordinates in every strain: a k-mer lost at a border would be lost from all
                    write_fasta(path, [("contig", contig), ("short", contig[:k - 1])])
                    rows.append(("p%d" % s, str(s % 2), path))
                    paths.append(path)
                    strains.append(("p%d" % s, str(s % 2)))
                run, step1 = self.run_step1(work, rows, k)
                self.check_all(run, step1, strains, paths, k)

    def test_k_128_is_refused_by_the_graph_library(self):
        with TempDir() as work:
            path = os.path.join(work, "s.fa")
            write_fasta(path, [("c", "ACGT" * 100)])
            write_strains_file(os.path.join(work, "strains.txt"), [("s", "1", path)])
            out = os.path.join(work, "out")
            run = run_tovrin(["-strains", "strains.txt", "-output", out, "-k", "128", "-no-preview"], cwd=work)
            self.assertEqual(run.returncode, 1, run.log())
            self.assertIn("EXCEPTION: Failure because of unhandled kmer size 128\n", run.stderr)
            self.assertFalse(os.path.exists(out), "the failed Step 1 left its output folder")


if __name__ == "__main__":
    unittest.main()
