"""The report of Step 3 on hand-made Step-1 and Step-2 files (run with -skip2): component pages, tables,
previews, the index page and the joined tables, checked against values computed here."""
import os
import random
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from common import TOVRIN_BIN, TempDir, run_tovrin, write_strains_file_of_step1  # noqa: E402

LIB = os.path.join(os.path.dirname(TOVRIN_BIN), "TOVRIN_lib")

# Unitig graph: a chain 0-1-2-3-7, a pair 4-5 and a lone unitig 6.
EDGES = [(0, 1), (1, 2), (2, 3), (4, 5), (3, 7), (1, 0)]
PATTERN_UNITIGS = {0: [0, 4], 1: [1, 2, 3, 5], 2: [6, 7]}
# pattern: p-value, q-value, weight, Wald statistic (patterns.txt is sorted by q-value)
STATS = {0: ("1e-08", "2e-06", 0.9, "5.5"), 2: ("0.01", "0.02", -0.4, "-2.1"), 1: ("0.5", "0.6", 0.1, "0.2")}
INVERTED = {1}  # unitigs whose presence row was inverted (weight_correction -1)
# per unitig: numeric phenotypes of the strains that hold it, and its NA count
COUNTERS = [([0.0, 1.0], 1), ([1.0], 0), ([0.0, 1.0, 1.0], 1), ([1.0], 1), ([0.0], 0), ([1.0, 1.0], 0),
            ([0.0], 0), ([1.0], 0)]
ALL_STRAINS = ([0.0, 1.0, 1.0], 1)


def archive_counter(values, na):
    return "%d 0 %s%d" % (len(values), "".join("%.17e " % v for v in values), na)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def make_step_files(out, sequences):
    """Writes the Step-1 and Step-2 files that Step 3 reads."""
    s1, s2 = os.path.join(out, "step1"), os.path.join(out, "step2")
    write(s1 + "/graph.nodes", "".join("%d\t%s\n" % (i, s) for i, s in enumerate(sequences)))
    write(s1 + "/graph.edges.dbg", "".join("%d\t%d\tFF\n" % e for e in EDGES))
    write(s1 + "/bugwas_input.unique_rows_to_all_rows.binary",
          "".join("".join("%d " % u for u in PATTERN_UNITIGS[p]) + "\n" for p in sorted(PATTERN_UNITIGS)))
    write(s1 + "/gemma_input.unitig_to_pattern.binary",
          "".join("%d %d\n" % (u, p) for p in sorted(PATTERN_UNITIGS) for u in PATTERN_UNITIGS[p]))
    write(s1 + "/weight_correction", "".join("%d\n" % (-1 if u in INVERTED else 1) for u in range(len(sequences))))
    write(s1 + "/unitigs2PhenoCounter", "22 serialization::archive 18 0 0 %d 0 0 0 %s\n" % (
        len(COUNTERS), " ".join(archive_counter(*c) for c in COUNTERS)))
    write(s1 + "/phenoCounter", "22 serialization::archive 18 0 0 %s\n" % archive_counter(*ALL_STRAINS))
    write(s2 + "/patterns.txt", "pattern p-value q-value weight wald_statistic\n" + "".join(
        "%d %s %s %s %s\n" % (p, s[0], s[1], s[2], s[3]) for p, s in STATS.items()))


def expected_node_row(comp, u, sequences, significant):
    """The nodes-table row of unitig u, computed from the fixture (threshold 0.0)."""
    values, na = COUNTERS[u]
    all_values, all_na = ALL_STRAINS
    pattern = next(p for p, us in PATTERN_UNITIGS.items() if u in us)
    p, q, w, wald = STATS[pattern]
    weight = -w if u in INVERTED else w
    u0 = sum(1 for v in values if v <= 0.0)
    s0 = sum(1 for v in all_values if v <= 0.0)
    fields = [comp, "n%d" % u, len(values) + na, u0, s0, len(values) - u0, len(all_values) - s0, na, all_na,
              "Yes" if u in significant else "No", "%.6e" % float(p), "%.6e" % float(q), "%.6e" % weight, wald,
              sequences[u], len(sequences[u]), ""]
    return "".join("%s\t" % f for f in fields) + "\n"


NODES_HEADER = ("CompId\tNodeId\tAlleleFreq\tPheno0Count\tPheno0TotalCount\tPheno1Count\tPheno1TotalCount\tNACount\t"
                "NATotalCount\tSignificant?\tp-value\tq-Value\tEstEffect\tWaldStat\tSequence\tSequenceLength\t"
                "Annotations(sep=~~~)\n")


def inline_scripts(html):
    return [s for s in re.findall(r"<script>(.*?)</script>", html, re.S)]


class Report(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.dir = self.tmp.__enter__()
        rng = random.Random(7)
        self.sequences = ["".join(rng.choice("ACGT") for _ in range(50 + i)) for i in range(len(COUNTERS))]
        self.out = os.path.join(self.dir, "out")
        make_step_files(self.out, self.sequences)
        self.strains = os.path.join(self.dir, "strains.txt")
        write_strains_file_of_step1(self.strains, os.path.join(self.out, "step1"))

    def tearDown(self):
        self.tmp.__exit__(None, None, None)

    def run_step3(self, *extra):
        args = ["-strains", self.strains, "-output", self.out, "-skip2", "-SFF", "q1", "-nh", "1"] + list(extra)
        run = run_tovrin(args, cwd=self.dir)
        return run

    def path(self, *parts):
        return os.path.join(self.out, *parts)

    def assert_valid_scripts(self, html_path):
        """The page's inline scripts parse as JavaScript (no text broke out of its quotes)."""
        node = shutil.which("node")
        if node is None:
            return
        for i, script in enumerate(inline_scripts(read(html_path))):
            js = os.path.join(self.dir, "script_%d.js" % i)
            write(js, script)
            check = subprocess.run([node, "--check", js], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual(check.returncode, 0, "%s: %s" % (html_path, check.stderr.decode()))

    def test_report_without_previews_or_annotation(self):
        run = self.run_step3("-no-preview", "-nb-cores", "3")
        self.assertEqual(run.returncode, 0, run.log())
        # Significant unitigs 0 and 4 (pattern 0); radius 1 gives the components {0, 1} and {4, 5}.
        self.assertEqual(read(self.path("step3", "significant_unitigs.txt")), "0\n4\n")
        self.assertIn("Rendering comp_0...\nSkipping annotation step - no DB provided\n"
                      "Building Cytoscape graph and textual output...\n"
                      "Building Cytoscape graph and textual output... - Done!\nRendering comp_0... - Done!\n"
                      "Rendering comp_1...\n", run.stderr)
        self.assertIn("[Creating index file...]\n[Rendering thumbnails...]\n[Rendering thumbnails...] - Done!\n"
                      "[Creating index file...] - Done!\n", run.stderr)
        components = {0: [0, 1], 1: [4, 5]}
        rows = {c: [expected_node_row(c, u, self.sequences, {0, 4}) for u in us] for c, us in components.items()}
        nopreview = read(os.path.join(LIB, "lib", "resources", "nopreview.png"), "rb")
        for c, unitigs in components.items():
            self.assertEqual(read(self.path("textualOutput", "components", "comp_%d_nodes_info.tsv" % c)),
                             NODES_HEADER + "".join(rows[c]))
            self.assertEqual(read(self.path("textualOutput", "components", "comp_%d_annotations_info.tsv" % c)),
                             "CompId\tAnnotation\tNumberOfNodes\tEValue\n")
            page = read(self.path("visualisations", "components", "comp_%d.html" % c))
            self.assertEqual(re.findall(r"\{data: \{id: 'n(\d+)'", page), [str(u) for u in unitigs])
            self.assertEqual(len(re.findall(r"\{data: \{id: 'e\d+', source: 'n%d', target: 'n%d'\}\}, "
                                            % (unitigs[1], unitigs[0]), page)), 1)
            self.assertNotIn("<elementsTag>", page)
            self.assert_valid_scripts(self.path("visualisations", "components", "comp_%d.html" % c))
            self.assertEqual(read(self.path("visualisations", "components", "comp_%d.html.png" % c), "rb"), nopreview)
        self.assertEqual(read(self.path("textualOutput", "all_comps_nodes_info.tsv")),
                         NODES_HEADER + "".join(rows[0] + rows[1]))
        self.assertEqual(read(self.path("textualOutput", "all_comps_annotations_info.tsv")),
                         "CompId\tAnnotation\tNumberOfNodes\tEValue\n")
        self.assertTrue(os.path.isfile(self.path("visualisations", "components", "lib", "resources", "nopreview.png")))
        index = read(self.path("visualisations", "index.html"))
        self.assertIn("Re-run TOVRIN with a newick tree file (-newick parameter) to view figures on lineage effect.",
                      index)
        self.assertIn("{id: 0,\npvalue: 1e-08,\nqvalue: 2e-06,\nannCat: '#@#-322No annotations found#@#-322 ',", index)
        self.assertIn("-nb-cores = 3\n", index)
        self.assertFalse(os.path.exists(self.path("visualisations", "components", "stats")))
        self.assert_valid_scripts(self.path("visualisations", "index.html"))

    def test_annotation_with_an_apostrophe_in_the_database(self):
        db = os.path.join(self.dir, "it's db.fa")
        write(db, ">db1 TOVRIN_general_tag=Beta lactamase;TOVRIN_specific_tag=bla'TEM-1;TOVRIN_family_tag=class A\n"
                  "%s\n" % self.sequences[5])
        run = self.run_step3("-no-preview", "-nc-db", db)
        self.assertEqual(run.returncode, 0, run.log())
        self.assertIn("Rendering comp_1...\nAnnotating...\nAnnotating... - Done!\n", run.stderr)
        table = read(self.path("textualOutput", "components", "comp_1_annotations_info.tsv")).split("\n")
        self.assertEqual(table[0], "CompId\tAnnotation\tNumberOfNodes\tEValue\tfamily")
        self.assertTrue(table[1].startswith("1\tbla'TEM-1\t1\t"), table)
        self.assertTrue(table[1].endswith("\tclass_A"), table)
        nodes = read(self.path("textualOutput", "components", "comp_1_nodes_info.tsv")).split("\n")
        self.assertTrue(nodes[2].endswith("\tbla'TEM-1\t"), nodes)
        page_path = self.path("visualisations", "components", "comp_1.html")
        self.assertIn("annotationNames: ['bla\\'TEM-1', ],", read(page_path))
        self.assert_valid_scripts(page_path)
        index_path = self.path("visualisations", "index.html")
        self.assertIn("'#@#-322Beta_lactamase#@#-322' : 'Beta_lactamase', ", read(index_path))
        self.assert_valid_scripts(index_path)
        # The component without hits lists no annotation on the index page.
        self.assertIn("{id: 0,\npvalue: 1e-08,\nqvalue: 2e-06,\nannCat: '#@#-322No annotations found#@#-322 ',",
                      read(index_path))

    def test_annotation_in_an_output_folder_with_shell_characters(self):
        # BLAST+ cuts database names at blanks; the folder's path holds a blank, quotes, ';', '$' and
        # parentheses. Unitig 1 (component 0) codes for the protein, unitig 5 (component 1) is the
        # nucleotide database's sequence.
        protein = "MFPCDVENWCTHCDQQDIDVQCWEIWCWWPCICVFLQFVEWLVGEWWHNEVDWCYHSVQM"
        codon = {"M": "ATG", "F": "TTT", "P": "CCG", "C": "TGT", "D": "GAT", "V": "GTG", "E": "GAA", "N": "AAT",
                 "W": "TGG", "T": "ACC", "H": "CAT", "Q": "CAG", "I": "ATT", "L": "CTG", "G": "GGT", "Y": "TAT",
                 "S": "AGC"}
        sequences = list(self.sequences)
        sequences[1] = "".join(codon[a] for a in protein)
        out = os.path.join(self.dir, "out dir;$(x) 'q\"")
        make_step_files(out, sequences)
        nucl = os.path.join(self.dir, "nucl.fa")
        write(nucl, ">n1 TOVRIN_general_tag=G1;TOVRIN_specific_tag=resN;TOVRIN_family_tag=fam N\n%s\n" % sequences[5])
        prot = os.path.join(self.dir, "prot.fa")
        write(prot, ">p1 TOVRIN_general_tag=G2;TOVRIN_specific_tag=resP;TOVRIN_family_tag=fam P\n%s\n" % protein)
        run = run_tovrin(["-strains", self.strains, "-output", out, "-skip2", "-SFF", "q1", "-nh", "1", "-no-preview",
                          "-nc-db", nucl, "-pt-db", prot], cwd=self.dir)
        self.assertEqual(run.returncode, 0, run.log())
        rows = read(os.path.join(out, "textualOutput", "all_comps_annotations_info.tsv")).split("\n")
        self.assertEqual(len(rows), 4, rows)
        self.assertEqual(rows[0], "CompId\tAnnotation\tNumberOfNodes\tEValue\tfamily")
        self.assertEqual([r.split("\t")[:3] + r.split("\t")[4:] for r in rows[1:3]],
                         [["0", "resP", "1", "fam_P"], ["1", "resN", "1", "fam_N"]])
        nodes = read(os.path.join(out, "textualOutput", "all_comps_nodes_info.tsv")).split("\n")
        self.assertTrue(nodes[2].startswith("0\tn1\t") and nodes[2].endswith("\tresP\t"), nodes)
        self.assertTrue(nodes[4].startswith("1\tn5\t") and nodes[4].endswith("\tresN\t"), nodes)

    def test_joined_annotation_table_has_a_column_per_extra_tag_and_plain_names(self):
        # Component 0 is annotated with a product tag, component 1 with a family tag; the names
        # hold a backslash, a double quote and an apostrophe.
        db = os.path.join(self.dir, "db.fa")
        write(db, ">db0 TOVRIN_general_tag=G0;TOVRIN_specific_tag=a\\b\"c;TOVRIN_product_tag=res'X\n%s\n"
                  ">db1 TOVRIN_general_tag=G1;TOVRIN_specific_tag=bla'TEM-1;TOVRIN_family_tag=class A\n%s\n"
                  % (self.sequences[1], self.sequences[5]))
        run = self.run_step3("-no-preview", "-nc-db", db)
        self.assertEqual(run.returncode, 0, run.log())
        tables = [read(self.path("textualOutput", "components", "comp_%d_annotations_info.tsv" % c)).split("\n")
                  for c in (0, 1)]
        evalues = [t[1].split("\t")[3] for t in tables]
        self.assertEqual(tables[0], ["CompId\tAnnotation\tNumberOfNodes\tEValue\tproduct",
                                     "0\ta\\b\"c\t1\t%s\tres'X" % evalues[0], ""])
        self.assertEqual(tables[1], ["CompId\tAnnotation\tNumberOfNodes\tEValue\tfamily",
                                     "1\tbla'TEM-1\t1\t%s\tclass_A" % evalues[1], ""])
        self.assertEqual(read(self.path("textualOutput", "all_comps_annotations_info.tsv")),
                         "CompId\tAnnotation\tNumberOfNodes\tEValue\tfamily\tproduct\n"
                         "0\ta\\b\"c\t1\t%s\t\tres'X\n"
                         "1\tbla'TEM-1\t1\t%s\tclass_A\t\n" % tuple(evalues))
        nodes = read(self.path("textualOutput", "all_comps_nodes_info.tsv")).split("\n")
        self.assertTrue(nodes[2].endswith("\ta\\b\"c\t"), nodes)
        page = self.path("visualisations", "components", "comp_0.html")
        self.assertIn("annotationNames: ['a\\\\b\"c', ],", read(page))
        self.assertIn("'res\\'X', ]", read(page))
        self.assert_valid_scripts(page)
        self.assert_valid_scripts(self.path("visualisations", "index.html"))

    def test_markup_in_database_headers_stays_inside_the_page_scripts(self):
        db = os.path.join(self.dir, "db.fa")
        write(db, ">db1 TOVRIN_general_tag=</script><b>x;TOVRIN_specific_tag=</SCRIPT>y;TOVRIN_family_tag=a<!--b\n"
                  "%s\n" % self.sequences[5])
        run = self.run_step3("-no-preview", "-nc-db", db)
        self.assertEqual(run.returncode, 0, run.log())
        for page, template in [(self.path("visualisations", "components", "comp_1.html"), "cytoscape_template.html"),
                               (self.path("visualisations", "index.html"), "index_template.html")]:
            # Every script element the page holds is one of its template's.
            self.assertEqual(read(page).lower().count("</script"), read(os.path.join(LIB, template)).lower().count(
                "</script"), page)
            self.assert_valid_scripts(page)
        self.assertIn("annotationNames: ['\\x3C/SCRIPT>y', ],",
                      read(self.path("visualisations", "components", "comp_1.html")))
        self.assertIn("'#@#-322\\x3C/script>\\x3Cb>x#@#-322' : '\\x3C/script>\\x3Cb>x', ",
                      read(self.path("visualisations", "index.html")))
        # The tables keep the names as they came.
        table = read(self.path("textualOutput", "components", "comp_1_annotations_info.tsv")).split("\n")
        self.assertTrue(table[1].startswith("1\t</SCRIPT>y\t1\t"), table)
        self.assertTrue(table[1].endswith("\ta<!--b"), table)

    def test_a_database_of_the_other_kind_is_told_of_once_before_step1(self):
        protein = os.path.join(self.dir, "proteins.fa")
        write(protein, ">p1 TOVRIN_general_tag=G;\nMFPCDVENWCTHCDQQDIDVQCWEIWCWWPCICVFLQFVEWLVGEWWHNEVDWCYHSVQM\n")
        nucleotide = os.path.join(self.dir, "genes.fa")
        write(nucleotide, ">n1 TOVRIN_general_tag=G;\n%s\n" % self.sequences[5])
        run = self.run_step3("-no-preview", "-nc-db", nucleotide + "," + protein, "-pt-db", nucleotide)
        self.assertEqual(run.returncode, 0, run.log())
        warnings = ("[WARNING] %s of -nc-db seems to hold protein sequences, which -nc-db does not search: give it"
                    " with -pt-db.\n" % protein +
                    "[WARNING] %s of -pt-db seems to hold nucleotide sequences, which -pt-db does not search: give it"
                    " with -nc-db.\n" % nucleotide)
        self.assertTrue(run.stderr.startswith("Step 1. Building DBG and mapping strains on the DBG...\n"
                                              "Skipping Step 1!\n" + warnings + "Done!\n"), run.log())
        self.assertEqual(run.stderr.count("[WARNING]"), 2, run.log())

    def test_a_database_that_makeblastdb_refuses_is_named_with_its_option_and_the_reason(self):
        good = os.path.join(self.dir, "genes.fa")
        write(good, ">n1 TOVRIN_general_tag=G;\n%s\n" % self.sequences[5])
        bad = os.path.join(self.dir, "my genes.fa")
        write(bad, ">n2 TOVRIN_general_tag=H;\nACGT!!12\n")
        proteins = os.path.join(self.dir, "proteins.fa")
        write(proteins, ">p1\nMFPCDVENWCTHCDQQDIDVQCWEIWCWWPCICVFLQFVEWLVGEWWHNEVDWCYHSVQM\n")
        no_header = os.path.join(self.dir, "no header.fa")
        write(no_header, "MFPCDVENWCTHCDQQDIDVQCWEIW\n")
        plausible = ("BLAST Database creation error: Near line %d, there's a line that doesn't look like plausible data, "
                     "but it's not marked as defline or comment.")
        fix = "Correct that file, then run TOVRIN again with -skip2 (it reuses the results of Steps 1 and 2)."
        cases = [
            ("-nc-db", bad, "the nucleotide database from the file %s given with -nc-db:\n%s" % (bad, plausible % 2)),
            # makeblastdb reads the listed files as one: its line 5 is the second line of the second file.
            ("-nc-db", good + "," + bad, "the nucleotide database from the file %s given with -nc-db (it reads the files "
                                         "of -nc-db as one: its line 5 is line 2 of %s):\n%s" % (bad, bad, plausible % 5)),
            ("-pt-db", no_header + "," + proteins,
             "the protein database from the file %s given with -pt-db:\nBLAST Database creation error: Input doesn't "
             "start with a defline or comment around line 1" % no_header),
        ]
        for option, value, message in cases:
            with self.subTest(value=value):
                run = self.run_step3("-no-preview", option, value)
                self.assertEqual(run.returncode, 1, run.log())
                self.assertTrue(run.stderr.endswith("\n\n[FATAL ERROR] makeblastdb could not build %s\n%s\n\n"
                                                    % (message, fix)), run.log())

    def test_lineage_figures_with_a_tree(self):
        tree = os.path.join(self.dir, "tree.nwk")
        write(tree, "(a:1,b:1);\n")
        run = self.run_step3("-no-preview", "-newick", tree)
        self.assertEqual(run.returncode, 1, run.log())  # Step 2 of an earlier run had no tree
        self.assertIn("[FATAL ERROR] ", run.stderr)
        self.assertIn("bugwas_out_SNPs_PC_manhattan.png", run.stderr)

        figures = ["bugwas_out_SNPs_PC_manhattan.png", "bugwas_out_barplot_BayesianWald_PCs.png",
                   "bugwas_out_tree_branchescolouredbyPC.png"]
        for f in figures:
            write(self.path("step2", f), f)
        run = self.run_step3("-no-preview", "-newick", tree)
        self.assertEqual(run.returncode, 0, run.log())
        for f in figures:
            self.assertEqual(read(self.path("visualisations", "components", "stats", f)), f)
            self.assertIn('    <img class="statImage" src="components/stats/%s" />' % f, read(
                self.path("visualisations", "index.html")))

    def test_previews_are_rendered_in_parallel(self):
        probe = subprocess.run([os.path.join(LIB, "phantomjs"), "--version"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
        if probe.returncode != 0:
            self.skipTest("no usable headless browser: " + probe.stderr.decode())
        start = time.time()
        run = self.run_step3("-nb-cores", "2")
        elapsed = time.time() - start
        self.assertEqual(run.returncode, 0, run.log())
        for c in (0, 1):
            png = read(self.path("visualisations", "components", "comp_%d.html.png" % c), "rb")
            self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
            self.assertGreater(len(png), 1000)
        sys.stderr.write("\nStep 3 with two previews on 2 cores: %.2f s\n" % elapsed)


def many_components_fixture(out, rng, nb_unitigs=1200):
    """Step-1 and Step-2 files of a graph of many small clusters whose unitig ids interleave, with
    loops, repeated junctions and unitigs without statistics. Returns what the expected report is
    computed from."""
    ids = list(range(nb_unitigs))
    rng.shuffle(ids)
    clusters, i = [], 0
    while i < nb_unitigs:
        size = rng.randint(1, 7)
        clusters.append(ids[i:i + size])
        i += size
    records = []
    for cluster in clusters:
        for k in range(1, len(cluster)):
            a, b = cluster[rng.randrange(k)], cluster[k]
            records.append((a, b))
            if rng.random() < 0.5:
                records.append((b, a))  # the same junction seen from the other end
        if rng.random() < 0.2:
            u = rng.choice(cluster)
            records.append((u, u))
        if len(cluster) > 2 and rng.random() < 0.3:
            records.append(tuple(rng.sample(cluster, 2)))
    rng.shuffle(records)
    significant = [rng.choice(c) for c in clusters if rng.random() < 0.6]
    rng.shuffle(significant)
    others = [u for u in range(nb_unitigs) if u not in set(significant)]
    pattern_unitigs = [significant, others[::2], others[1::2]]  # pattern 2 has no statistics
    stats = {0: ("1e-08", "2e-06", 0.9, "5.5"), 1: ("0.01", "0.02", -0.4, "-2.1")}
    inverted = {u for u in range(nb_unitigs) if rng.random() < 0.3}
    counters = [([float(rng.randint(0, 2)) for _ in range(rng.randint(0, 4))], rng.randint(0, 2))
                for _ in range(nb_unitigs)]
    sequences = ["".join(rng.choice("ACGT") for _ in range(rng.randint(31, 60))) for _ in range(nb_unitigs)]

    s1, s2 = os.path.join(out, "step1"), os.path.join(out, "step2")
    write(s1 + "/graph.nodes", "".join("%d\t%s\n" % (u, s) for u, s in enumerate(sequences)))
    write(s1 + "/graph.edges.dbg", "".join("%d\t%d\t%s\n" % (a, b, rng.choice(["FF", "FR", "RF", "RR"]))
                                           for a, b in records))
    write(s1 + "/bugwas_input.unique_rows_to_all_rows.binary",
          "".join("".join("%d " % u for u in us) + "\n" for us in pattern_unitigs))
    write(s1 + "/gemma_input.unitig_to_pattern.binary",
          "".join("%d %d\n" % (u, p) for p, us in enumerate(pattern_unitigs) for u in us))
    write(s1 + "/weight_correction", "".join("%d\n" % (-1 if u in inverted else 1) for u in range(nb_unitigs)))
    write(s1 + "/unitigs2PhenoCounter", "22 serialization::archive 18 0 0 %d 0 0 0 %s\n" % (
        nb_unitigs, " ".join(archive_counter(*c) for c in counters)))
    write(s1 + "/phenoCounter", "22 serialization::archive 18 0 0 %s\n" % archive_counter(*ALL_STRAINS))
    write(s2 + "/patterns.txt", "pattern p-value q-value weight wald_statistic\n" + "".join(
        "%d %s %s %s %s\n" % (p, v[0], v[1], v[2], v[3]) for p, v in stats.items()))
    pattern_of = {u: p for p, us in enumerate(pattern_unitigs) for u in us}
    return dict(records=records, significant=significant, stats=stats, pattern_of=pattern_of, inverted=inverted,
                counters=counters, sequences=sequences)


def expected_components(records, significant, radius):
    """Components of the subgraph induced by the neighbourhoods, numbered by their smallest unitig, and
    each component's edge elements: the junctions in order of first sight, each pair once."""
    edge_id, adjacency = {}, {}
    for a, b in records:
        key = (max(a, b), min(a, b))
        if key not in edge_id:
            edge_id[key] = len(edge_id)
            adjacency.setdefault(a, set()).add(b)
            adjacency.setdefault(b, set()).add(a)
    kept = set()
    for s in significant:
        distance, frontier = {s: 0}, [s]
        while frontier:
            nxt = []
            for u in frontier:
                for v in adjacency.get(u, ()):
                    if v not in distance and distance[u] < radius:
                        distance[v] = distance[u] + 1
                        nxt.append(v)
            frontier = nxt
        kept |= set(distance)
    component_of, components = {}, []
    for start in sorted(kept):
        if start in component_of:
            continue
        members, stack = [], [start]
        component_of[start] = len(components)
        while stack:
            u = stack.pop()
            members.append(u)
            for v in adjacency.get(u, ()):
                if v in kept and v not in component_of:
                    component_of[v] = len(components)
                    stack.append(v)
        components.append(sorted(members))
    # The subgraph lists its edges by their larger end, then by their smaller end; the larger is the source.
    edges = [[] for _ in components]
    for (high, low) in sorted(k for k in edge_id if k[0] in kept and k[1] in kept):
        edges[component_of[high]].append("{data: {id: 'e%d', source: 'n%d', target: 'n%d'}}, "
                                         % (edge_id[(high, low)], high, low))
    return components, edges


class ManyComponents(unittest.TestCase):
    def test_pages_and_tables_of_many_interleaved_components(self):
        rng = random.Random(11)
        with TempDir() as tmp:
            out = os.path.join(tmp, "out")
            f = many_components_fixture(out, rng)
            strains = os.path.join(tmp, "strains.txt")
            write_strains_file_of_step1(strains, os.path.join(out, "step1"))
            run = run_tovrin(["-strains", strains, "-output", out, "-skip2", "-SFF", "q1", "-nh", "2",
                              "-no-preview", "-nb-cores", "2"], cwd=tmp)
            self.assertEqual(run.returncode, 0, run.log())
            components, edges = expected_components(f["records"], f["significant"], 2)
            self.assertGreater(len(components), 100)
            significant = set(f["significant"])
            all_values, all_na = ALL_STRAINS
            s0 = sum(1 for v in all_values if v <= 0.0)
            joined = NODES_HEADER
            for c, members in enumerate(components):
                rows = ""
                for u in members:
                    values, na = f["counters"][u]
                    u0 = sum(1 for v in values if v <= 0.0)
                    stats = f["stats"].get(f["pattern_of"][u])
                    if stats is None:
                        numbers = ["NA"] * 4
                    else:
                        weight = -stats[2] if u in f["inverted"] else stats[2]
                        numbers = ["%.6e" % float(stats[0]), "%.6e" % float(stats[1]), "%.6e" % weight, stats[3]]
                    fields = [c, "n%d" % u, len(values) + na, u0, s0, len(values) - u0, len(all_values) - s0, na,
                              all_na, "Yes" if u in significant else "No"] + numbers + [
                              f["sequences"][u], len(f["sequences"][u]), ""]
                    rows += "".join("%s\t" % x for x in fields) + "\n"
                self.assertEqual(read(os.path.join(out, "textualOutput", "components", "comp_%d_nodes_info.tsv" % c)),
                                 NODES_HEADER + rows, "component %d" % c)
                joined += rows
                page = read(os.path.join(out, "visualisations", "components", "comp_%d.html" % c))
                elements = page[page.index("  elements: [\n") + 14:page.index("\n  ],\n  annotationNames")]
                self.assertEqual(re.findall(r"\{data: \{id: 'n(\d+)'", elements), [str(u) for u in members])
                self.assertTrue(elements.endswith("".join(edges[c])), "component %d:\n%s" % (c, elements))
                self.assertEqual(elements.count("{data: {id: 'e"), len(edges[c]), "component %d" % c)
            self.assertFalse(os.path.exists(
                os.path.join(out, "textualOutput", "components", "comp_%d_nodes_info.tsv" % len(components))))
            self.assertEqual(read(os.path.join(out, "textualOutput", "all_comps_nodes_info.tsv")), joined)


if __name__ == "__main__":
    unittest.main()
