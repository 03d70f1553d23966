"""Whole pipeline: a generated strain set from the strains file to the finished report.

One full run (both annotation databases, a tree, previews) is made once for the class; the checks
read its output folder. The re-runs work on copies of that folder, so the checks do not depend on
the order in which they run.
"""
import importlib.util
import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import SOURCE_DIR, TOVRIN_BIN, TempDir, run_tovrin  # noqa: E402

K = 31
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
FIRST_SFF, SECOND_SFF = "q10", "q3"
# A smaller set of the bundled example's kind; the phenotype follows the causal gene closely
# enough that the mixed model ranks it first with this few strains.
SMALL_SET = dict(seed=7, n_strains=24, n_na=2, core_length=36000, n_extra_accessory=4,
                 snp_density=0.008, causal_gene_fraction=0.4, causal_snp_fraction=0.2,
                 noise_flips=1, plain_files=4, contigs=(2, 4))

STEP1_FILES = ["graph.nodes", "graph.edges.dbg", "bugwas_input.id_phenotype",
               "bugwas_input.all_rows.binary", "bugwas_input.unique_rows.binary",
               "bugwas_input.unique_rows_to_all_rows.binary",
               "gemma_input.pattern_to_nb_of_unitigs.binary", "gemma_input.unitig_to_pattern.binary",
               "weight_correction", "unitigs2PhenoCounter", "phenoCounter"]
STEP1_TEMPORARIES = ["graph.unitigs", "tmp", "graph.h5"]
FIGURES = ["bugwas_out_SNPs_PC_manhattan.png", "bugwas_out_barplot_BayesianWald_PCs.png",
           "bugwas_out_tree_branchescolouredbyPC.png"]
NODES_HEADER = ("CompId\tNodeId\tAlleleFreq\tPheno0Count\tPheno0TotalCount\tPheno1Count\t"
                "Pheno1TotalCount\tNACount\tNATotalCount\tSignificant?\tp-value\tq-Value\tEstEffect\t"
                "WaldStat\tSequence\tSequenceLength\tAnnotations(sep=~~~)")
ANNOTATIONS_HEADER = "CompId\tAnnotation\tNumberOfNodes\tEValue"
STAT = r"(NA|-?\d\.\d{6}e[+-]\d{2,})"


def load_generator():
    path = os.path.join(SOURCE_DIR, "sample_example", "generate.py")
    spec = importlib.util.spec_from_file_location("sample_example_generate", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


GENERATOR = load_generator()


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def lines(path):
    """The lines of a file whose every line, the last included, ends with a line feed."""
    text = read(path)
    if text and not text.endswith("\n"):
        raise AssertionError("the last line of %s has no line feed" % path)
    return text.split("\n")[:-1]


def listing(root):
    """Every path below root (root included) with its kind, size and modification time."""
    entries = []
    for folder, dirs, files in os.walk(root):
        for name in [""] + sorted(dirs) + sorted(files):
            st = os.lstat(os.path.join(folder, name))
            entries.append((os.path.relpath(os.path.join(folder, name), root), st.st_mode,
                            st.st_size, st.st_mtime_ns))
    return sorted(entries)


def kmers(seq):
    return {seq[i:i + K] for i in range(len(seq) - K + 1)}


def both_strands(kmer_set):
    return kmer_set | {GENERATOR.revcomp(x) for x in kmer_set}


def expected_significant_unitigs(out, sff):
    """The unitigs of the first n patterns of patterns.txt, for an "-SFF" of the form q<n>."""
    n = int(sff[1:])
    patterns = [int(line.split()[0]) for line in lines(os.path.join(out, "step2", "patterns.txt"))[1:]]
    rows = [line.split() for line in lines(os.path.join(out, "step1", "bugwas_input.unique_rows_to_all_rows.binary"))]
    return [int(u) for p in patterns[:n] for u in rows[p]]


class PipelineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp_context = TempDir()
        cls.tmp = cls.tmp_context.__enter__()
        cls.truth = GENERATOR.generate(os.path.join(cls.tmp, "data"), "data/", **SMALL_SET)
        cls.db_args = ["-nc-db", "data/annotations/nucleotide_db.fa", "-pt-db", "data/annotations/protein_db.fa",
                       "-newick", "data/tree.newick", "-nb-cores", "4"]
        cls.out = os.path.join(cls.tmp, "out")
        cls.first_run = run_tovrin(["-strains", "data/strains.txt", "-output", "out", "-SFF", FIRST_SFF] + cls.db_args,
                             cwd=cls.tmp)
        if cls.first_run.returncode != 0:
            cls.tearDownClass()
            raise AssertionError("the pipeline run failed\n" + cls.first_run.log())
        cls.nodes = [line.split("\t") for line in lines(os.path.join(cls.out, "step1", "graph.nodes"))]

    @classmethod
    def tearDownClass(cls):
        cls.tmp_context.__exit__(None, None, None)

    def path(self, *parts):
        return os.path.join(self.out, *parts)

    def copy_of_output(self, name):
        target = os.path.join(self.tmp, name)
        shutil.copytree(self.out, target, symlinks=True)
        return target

    def causal_unitigs(self):
        """Unitig ids sharing a k-mer with the causal gene, and those holding a k-mer over the SNP."""
        gene = both_strands(kmers(self.truth["causal_gene"]["sequence"]))
        centre = GENERATOR.CLEARANCE - 1
        over_snp = both_strands({w[i:i + K] for w in self.truth["causal_snp"]["windows"]
                                 for i in range(centre - K + 1, centre + 1)})
        gene_ids, snp_ids = set(), set()
        for uid, seq in self.nodes:
            found = kmers(seq)
            if found & gene:
                gene_ids.add(int(uid))
            if found & over_snp:
                snp_ids.add(int(uid))
        return gene_ids, snp_ids

    def top_pattern_unitigs(self):
        top = int(lines(self.path("step2", "patterns.txt"))[1].split()[0])
        row = lines(self.path("step1", "bugwas_input.unique_rows_to_all_rows.binary"))[top]
        return top, {int(u) for u in row.split()}

    # ---- the first run -------------------------------------------------------------------

    def test_run_announces_the_steps_and_ends_with_the_report_path(self):
        stderr = self.first_run.stderr
        steps = [stderr.find("Step 1. Building DBG and mapping strains on the DBG...\n"),
                 stderr.find("Step 2. Running statistical test (bugwas + gemma)...\n"),
                 stderr.find("Step 3. Building visualisation around significant unitigs...\n")]
        self.assertTrue(all(i >= 0 for i in steps) and steps == sorted(steps), self.first_run.log())
        for sid in self.truth["na_ids"]:
            self.assertIn("[WARNING] Skipping strain %s because its phenotype is NA and -keepNA is not set.\n" % sid,
                          stderr)
        stars = "*" * 78
        self.assertTrue(self.first_run.stdout.endswith(
            "\n\n%s\nWe are done. The output can be found at out/visualisations/index.html\n%s\n\n" % (stars, stars)),
            self.first_run.log())

    def test_step1_files_exist_in_their_formats(self):
        for name in STEP1_FILES:
            self.assertTrue(os.path.isfile(self.path("step1", name)), name)
        for name in STEP1_TEMPORARIES:
            self.assertFalse(os.path.exists(self.path("step1", name)), name + " should be gone after Step 1")
        n = len(self.nodes)
        self.assertGreater(n, 100)
        for i, (uid, seq) in enumerate(self.nodes):
            self.assertEqual(uid, str(i))
            self.assertRegex(seq, "^[ACGT]{%d,}$" % K)
        for line in lines(self.path("step1", "graph.edges.dbg")):
            a, b, kind = line.split("\t")
            self.assertIn(kind, ("FF", "FR", "RF", "RR"))
            self.assertTrue(0 <= int(a) < n and 0 <= int(b) < n and a != b, line)

        analysed = self.truth["analysed"]
        self.assertEqual(read(self.path("step1", "bugwas_input.id_phenotype")),
                         "ID\tpheno\n" + "".join("%s\t%d\n" % (s, self.truth["phenotype"][s]) for s in analysed))
        header = "ps " + " ".join(analysed)
        all_rows = lines(self.path("step1", "bugwas_input.all_rows.binary"))
        unique_rows = lines(self.path("step1", "bugwas_input.unique_rows.binary"))
        self.assertEqual(all_rows[0], header)
        self.assertEqual(unique_rows[0], header)
        self.assertEqual(len(all_rows), n + 1)
        unitig_to_pattern = dict(tuple(map(int, line.split(" ")))
                                 for line in lines(self.path("step1", "gemma_input.unitig_to_pattern.binary")))
        self.assertEqual(sorted(unitig_to_pattern), list(range(n)))
        groups = lines(self.path("step1", "bugwas_input.unique_rows_to_all_rows.binary"))
        counts = lines(self.path("step1", "gemma_input.pattern_to_nb_of_unitigs.binary"))
        self.assertEqual(len(groups), len(unique_rows) - 1)
        self.assertEqual(counts, ["%d %d" % (p, len(g.split())) for p, g in enumerate(groups)])
        for j, row in enumerate(all_rows[1:]):
            label, values = row.split(" ", 1)
            p = unitig_to_pattern[j]
            self.assertEqual(label, str(j))
            self.assertEqual(unique_rows[p + 1], "%d %s" % (p, values), "unitig %d and its pattern %d differ" % (j, p))
            self.assertIn(str(j), groups[p].split())
            self.assertLessEqual(values.count("1"), len(analysed) // 2, "row %d is not re-coded" % j)
        self.assertEqual(sorted(set(lines(self.path("step1", "weight_correction")))), ["-1", "1"])
        self.assertEqual(len(lines(self.path("step1", "weight_correction"))), n)
        for name in ("unitigs2PhenoCounter", "phenoCounter"):
            self.assertTrue(read(self.path("step1", name)).startswith("22 serialization::archive "), name)

    def test_step2_files_exist_in_their_formats(self):
        rows = lines(self.path("step2", "patterns.txt"))
        self.assertEqual(rows[0], "pattern p-value q-value weight wald_statistic")
        self.assertGreater(len(rows), 20)
        q_values = []
        for row in rows[1:]:
            fields = row.split(" ")
            self.assertEqual(len(fields), 5, row)
            int(fields[0])
            q_values.append(float(fields[2]))
        self.assertEqual(q_values, sorted(q_values), "patterns.txt is not sorted by q-value")
        result = read(self.path("step2", "bugwas_out_TOVRIN_patterns.txt")).split("\n")
        self.assertEqual({r.split()[0] for r in result if r.strip()}, {r.split(" ")[0] for r in rows[1:]})
        for name in FIGURES:
            self.assertEqual(read(self.path("step2", name), "rb")[:8], PNG_SIGNATURE, name)
        self.assertFalse(os.path.exists(self.path("step2", "tmp")))

    def test_step3_holds_the_significant_unitigs_and_the_databases(self):
        significant = [int(x) for x in lines(self.path("step3", "significant_unitigs.txt"))]
        self.assertEqual(significant, expected_significant_unitigs(self.out, FIRST_SFF))
        # one file per list: the database input is that file with blanks turned into '_'
        self.assertEqual(read(self.path("step3", "nucl_db_fixed")),
                         read(self.truth["nucleotide_db"]).replace(" ", "_"))
        self.assertEqual(read(self.path("step3", "prot_db_fixed")),
                         read(self.truth["protein_db"]).replace(" ", "_"))
        self.assertFalse(os.path.exists(self.path("step3", "tmp")))

    def test_report_pages_previews_and_tables(self):
        nodes_tables = sorted(os.listdir(self.path("textualOutput", "components")))
        n_comps = len([x for x in nodes_tables if x.endswith("_nodes_info.tsv")])
        self.assertGreater(n_comps, 0)
        expected = sorted(["comp_%d_nodes_info.tsv" % c for c in range(n_comps)] +
                          ["comp_%d_annotations_info.tsv" % c for c in range(n_comps)])
        self.assertEqual(nodes_tables, expected)
        pages = sorted(x for x in os.listdir(self.path("visualisations", "components")) if x.startswith("comp_"))
        self.assertEqual(pages, sorted(["comp_%d.html" % c for c in range(n_comps)] +
                                       ["comp_%d.html.png" % c for c in range(n_comps)]))
        significant = {int(x) for x in lines(self.path("step3", "significant_unitigs.txt"))}
        joined_nodes, joined_annotations = [NODES_HEADER], None
        for c in range(n_comps):
            page = read(self.path("visualisations", "components", "comp_%d.html" % c))
            self.assertIn("{data: {id: 'n", page)
            self.assertNotIn("<elementsTag>", page)
            self.assertEqual(read(self.path("visualisations", "components", "comp_%d.html.png" % c), "rb")[:8],
                             PNG_SIGNATURE)
            rows = lines(self.path("textualOutput", "components", "comp_%d_nodes_info.tsv" % c))
            self.assertEqual(rows[0], NODES_HEADER)
            self.assertGreater(len(rows), 1)
            for row in rows[1:]:
                f = row.split("\t")
                self.assertEqual(len(f), 18, row)
                self.assertEqual(f[17], "")
                uid = int(f[1][1:])
                self.assertEqual((f[0], f[1][0]), (str(c), "n"))
                self.assertEqual((f[14], f[15]), (self.nodes[uid][1], str(len(self.nodes[uid][1]))))
                self.assertEqual(f[9], "Yes" if uid in significant else "No")
                for stat in f[10:13]:
                    self.assertRegex(stat, "^%s$" % STAT)
            joined_nodes += rows[1:]
            rows = lines(self.path("textualOutput", "components", "comp_%d_annotations_info.tsv" % c))
            # every database entry has a product tag, so a component with hits has that column
            self.assertEqual(rows[0], ANNOTATIONS_HEADER + ("\tproduct" if len(rows) > 1 else ""))
            for row in rows[1:]:
                self.assertRegex(row, r"^%d\t[^\t]+\t\d+\t%s\t[^\t]*$" % (c, STAT))
            joined_annotations = joined_annotations or rows[:1]
            joined_annotations += rows[1:]
        self.assertEqual(lines(self.path("textualOutput", "all_comps_nodes_info.tsv")), joined_nodes)
        self.assertEqual(lines(self.path("textualOutput", "all_comps_annotations_info.tsv")), joined_annotations)

        lib = os.path.join(os.path.dirname(os.path.abspath(TOVRIN_BIN)), "TOVRIN_lib", "lib")
        copied = self.path("visualisations", "components", "lib")
        self.assertTrue(os.path.isfile(os.path.join(copied, "resources", "nopreview.png")))
        self.assertEqual([(p, s) for p, _, s, _ in listing(copied)], [(p, s) for p, _, s, _ in listing(lib)])
        for name in FIGURES:
            self.assertEqual(read(self.path("visualisations", "components", "stats", name), "rb"),
                             read(self.path("step2", name), "rb"))

        index = read(self.path("visualisations", "index.html"))
        for placeholder in ("<command_line>", "<previews>", "<all_tags_in_all_components>", "<version>",
                            "<stats_images_html>"):
            self.assertNotIn(placeholder, index)
        self.assertIn('    <img class="statImage" src="components/stats/bugwas_out_tree_branchescolouredbyPC.png" />',
                      index)
        self.assertEqual(index.count("{id: "), n_comps)
        general = self.truth["causal_gene"]["general"].replace(" ", "_")
        self.assertIn("'#@#-322%s#@#-322' : '%s', " % (general, general), index)

    def test_top_pattern_holds_a_causal_unitig(self):
        gene_ids, snp_ids = self.causal_unitigs()
        self.assertTrue(gene_ids and snp_ids, "the causal gene or SNP is missing from graph.nodes")
        top, top_unitigs = self.top_pattern_unitigs()
        self.assertTrue(top_unitigs & (gene_ids | snp_ids),
                        "top pattern %d holds no unitig of the causal gene %s or SNP %s"
                        % (top, sorted(gene_ids), sorted(snp_ids)))
        # the presence rows of the gene's inner unitig and of the SNP's two allele unitigs are
        # their carriers, re-coded so that 1 marks the smaller group
        analysed = self.truth["analysed"]
        all_rows = lines(self.path("step1", "bugwas_input.all_rows.binary"))
        inner = [u for u in gene_ids if len(self.nodes[u][1]) > 2 * K]
        self.assertTrue(inner)
        self.assertEqual(sorted(len(self.nodes[u][1]) for u in snp_ids), [2 * K - 1, 2 * K - 1])
        for unitigs, feature in ((inner, "causal_gene"), (snp_ids, "causal_snp")):
            carriers = set(self.truth[feature]["carriers"])
            row = [int(s in carriers) for s in analysed]
            if sum(row) * 2 > len(analysed):
                row = [1 - v for v in row]
            for u in unitigs:
                self.assertEqual(all_rows[u + 1].split(" ")[1:], [str(v) for v in row], "%s unitig %d" % (feature, u))

    def test_component_of_the_top_causal_unitig_carries_its_specific_tag(self):
        gene_ids, snp_ids = self.causal_unitigs()
        _, top_unitigs = self.top_pattern_unitigs()
        if top_unitigs & gene_ids:
            held, tag = top_unitigs & gene_ids, self.truth["causal_gene"]["specific"]
        else:
            held, tag = top_unitigs & snp_ids, self.truth["causal_snp"]["host"]
        node_rows = [r.split("\t") for r in lines(self.path("textualOutput", "all_comps_nodes_info.tsv"))[1:]]
        comps = {r[0] for r in node_rows if int(r[1][1:]) in held}
        self.assertTrue(comps, "no component holds the causal unitigs %s" % sorted(held))
        for r in node_rows:
            if int(r[1][1:]) in held:
                self.assertEqual(r[9], "Yes")
        annotations = [r.split("\t") for r in lines(self.path("textualOutput", "all_comps_annotations_info.tsv"))[1:]]
        for comp in comps:
            self.assertIn(tag, [r[1] for r in annotations if r[0] == comp], "component %s" % comp)

    # ---- re-runs on copies of the output folder ------------------------------------------

    def test_rerun_with_skip2_and_another_sff_rebuilds_the_report(self):
        copy = self.copy_of_output("out_skip2")
        for folder in ("visualisations", "textualOutput"):
            with open(os.path.join(copy, folder, "stale.txt"), "w") as f:
                f.write("from an earlier run\n")
        steps_before = {s: listing(os.path.join(copy, s)) for s in ("step1", "step2")}
        run = run_tovrin(["-strains", "data/strains.txt", "-output", "out_skip2/", "-SFF", SECOND_SFF, "-skip2"]
                         + self.db_args, cwd=self.tmp)
        self.assertEqual(run.returncode, 0, run.log())
        err_lines = run.stderr.split("\n")
        for line in ("Skipping Step 1!", "Skipping Step 2!",
                     "[WARNING] Removing out_skip2/visualisations because path already exists "
                     "(maybe previous visualisations?). ",
                     "[WARNING] Removing out_skip2/textualOutput because path already exists "
                     "(maybe previous textual output?). "):
            self.assertIn(line, err_lines, run.log())
        for folder in ("visualisations", "textualOutput"):
            self.assertFalse(os.path.exists(os.path.join(copy, folder, "stale.txt")), folder + " was not renewed")
        self.assertEqual({s: listing(os.path.join(copy, s)) for s in ("step1", "step2")}, steps_before)
        significant = [int(x) for x in lines(os.path.join(copy, "step3", "significant_unitigs.txt"))]
        self.assertEqual(significant, expected_significant_unitigs(copy, SECOND_SFF))
        n_comps = len({r.split("\t")[0] for r in lines(os.path.join(copy, "textualOutput", "all_comps_nodes_info.tsv"))[1:]})
        pages = sorted(x for x in os.listdir(os.path.join(copy, "visualisations", "components")) if x.endswith(".png"))
        self.assertEqual(pages, sorted("comp_%d.html.png" % c for c in range(n_comps)))
        self.assertTrue(os.path.isfile(os.path.join(copy, "visualisations", "index.html")))

    def test_run_into_an_existing_output_folder_fails_and_changes_nothing(self):
        copy = self.copy_of_output("out_existing")
        before = listing(copy)
        run = run_tovrin(["-strains", "data/strains.txt", "-output", "out_existing"] + self.db_args, cwd=self.tmp)
        self.assertEqual(run.returncode, 1, run.log())
        self.assertTrue(run.stderr.endswith(
            "\n\n[FATAL ERROR] Could not create dir out_existing - path already exists. Remove it and re-run the "
            "tool, or use -skip1 or -skip2 parameters.\n\n"), run.log())
        self.assertEqual(listing(copy), before)


if __name__ == "__main__":
    unittest.main()
