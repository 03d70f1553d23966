"""Step 3 on hand-made step1/step2 folders: the selection of significant unitigs, the run to the
closing box, and the fatal errors for Step-1/Step-2 files that contradict each other."""
import os
import resource
import shutil
import subprocess
import unittest

from common import TOVRIN_BIN, Run, TempDir, run_tovrin, write_strains_file_of_step1

TRUE = shutil.which("true")

# Twelve unitigs: chains 0-1, 2-3-4, 5-6-7-8 and 9-10-11. Each junction is listed from both sides,
# as Step 1 writes it; 2-3 also has a second kind, which must not give a second edge.
SEQUENCES = ["ACGTACGTAC", "CGTACGTACG", "GGGAAACCCT", "GAAACCCTTT", "AACCCTTTGG", "TTTTGGGGCA",
             "TTGGGGCAAA", "GGGGCAAACC", "GGCAAACCCG", "ATATATCGCG", "TATATCGCGA", "ATATCGCGAT"]
EDGES = [(0, 1, "FF"), (1, 0, "RR"), (2, 3, "FF"), (3, 2, "RR"), (2, 3, "FR"), (3, 4, "FF"), (4, 3, "RR"),
         (5, 6, "FF"), (6, 7, "FF"), (7, 8, "FF"), (9, 10, "FF"), (10, 9, "RR"), (10, 11, "FF"), (11, 10, "RR")]
# Pattern id -> its unitigs, in the order of bugwas_input.unique_rows_to_all_rows.binary.
PATTERN_UNITIGS = [[0, 1, 5, 6, 7, 8], [3], [10], [2, 4, 9, 11]]
# patterns.txt records in q-value order: (pattern, p, q, weight, wald).
PATTERNS = [(2, "1e-06", "1e-05", "0.8", "12.5"), (1, "2e-05", "0.0001", "0.4", "NA"),
            (3, "0.3", "0.5", "0.1", "1.1"), (0, "0.8", "0.9", "0", "0.2")]
WEIGHT_CORRECTION = [1, 1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1]
STRAIN_PHENOTYPES = [0.0, 1.0, 1.0]


def archive(counters, single=False):
    """Boost text archive of PhenoCounter values (phenotypes, NA), as Step 1 writes them."""
    def counter(values, na):
        return [str(len(values)), "0"] + ["%.17e" % v for v in values] + [str(na)]
    tokens = ["22", "serialization::archive", "14"]
    if single:
        values, na = counters
        tokens += ["0", "0"] + counter(values, na)
    else:
        tokens += ["0", "0", str(len(counters)), "0"]
        for i, (values, na) in enumerate(counters):
            tokens += (["0", "0"] if i == 0 else []) + counter(values, na)
    return " ".join(tokens) + "\n"


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def make_fixture(out):
    """Writes step1 and step2 as a finished Steps-1-and-2 run would have left them."""
    step1, step2 = os.path.join(out, "step1"), os.path.join(out, "step2")
    os.makedirs(step1)
    os.makedirs(step2)
    write(os.path.join(step1, "graph.nodes"), "".join("%d\t%s\n" % (i, s) for i, s in enumerate(SEQUENCES)))
    write(os.path.join(step1, "graph.edges.dbg"), "".join("%d\t%d\t%s\n" % e for e in EDGES))
    write(os.path.join(step1, "bugwas_input.unique_rows_to_all_rows.binary"),
          "".join("".join("%d " % u for u in unitigs) + "\n" for unitigs in PATTERN_UNITIGS))
    write(os.path.join(step1, "gemma_input.unitig_to_pattern.binary"),
          "".join("%d %d\n" % (u, p) for p, unitigs in enumerate(PATTERN_UNITIGS) for u in unitigs))
    write(os.path.join(step1, "weight_correction"), "".join("%d\n" % w for w in WEIGHT_CORRECTION))
    write(os.path.join(step1, "unitigs2PhenoCounter"),
          archive([([STRAIN_PHENOTYPES[i % 3]], 0) for i in range(len(SEQUENCES))]))
    write(os.path.join(step1, "phenoCounter"), archive((STRAIN_PHENOTYPES, 0), single=True))
    write(os.path.join(step2, "patterns.txt"),
          "pattern p-value q-value weight wald_statistic\n" + "".join("%d %s %s %s %s\n" % r for r in PATTERNS))


def skip_strains_file(out):
    """The strains file of a run that skips Steps 1 and 2 on the folder `out`, beside it."""
    return write_strains_file_of_step1(os.path.normpath(out) + ".strains.txt", os.path.join(out, "step1"))


def run_step3(out, *extra):
    return run_tovrin(["-strains", skip_strains_file(out), "-skip2", "-output", out, "-no-preview",
                       "-GEMMA-path", TRUE, "-Rscript-path", TRUE] + list(extra))


def read(path):
    with open(path) as f:
        return f.read()


STEP3_MESSAGES = [
    "[Getting the significant unitigs from the patterns...]",
    "Selected %d most significant patterns...",
    "[Getting significant unitigs from the patterns...] - Done!",
    "[Reading input and creating BOOST graph...]",
    "[Reading input and creating BOOST graph...] - Done!",
    "[Computing nodes' neighbourhoods...]",
    "[Computing nodes' neighbourhoods...] - Done!",
    "[Generating the visualisation files...]",
]


def closing_box(out):
    stars = "*" * 78
    return "\n\n%s\nWe are done. The output can be found at %s/visualisations/index.html\n%s\n\n" % (stars, out, stars)


class Step3RunTest(unittest.TestCase):
    def check_run(self, out, run, nb_selected):
        self.assertEqual(run.returncode, 0, run.log())
        lines = run.stderr.splitlines()
        expected = [m.replace("%d", str(nb_selected)) for m in STEP3_MESSAGES]
        start = lines.index(expected[0])
        self.assertEqual(lines[start:start + len(expected)], expected, run.log())
        self.assertIn("[Generating the visualisation files...] - Done!", lines[start + len(expected):], run.log())
        self.assertEqual(lines[-1], "Done!", run.log())
        self.assertTrue(run.stdout.endswith(closing_box(out)), run.log())
        self.assertFalse(os.path.exists(os.path.join(out, "step3", "tmp")), run.log())

    def test_selected_patterns_give_their_unitigs_and_components(self):
        with TempDir() as tmp:
            out = os.path.join(tmp, "out")
            make_fixture(out)
            run = run_step3(out + "//", "-SFF", "q2", "-nh", "1")
            self.check_run(out, run, 2)
            self.assertEqual(read(os.path.join(out, "step3", "significant_unitigs.txt")), "10\n3\n")
            # Components are numbered by their smallest unitig: {2, 3, 4} first, then {9, 10, 11}.
            components = os.path.join(out, "textualOutput", "components")
            for c, unitigs in enumerate([[2, 3, 4], [9, 10, 11]]):
                table = read(os.path.join(components, "comp_%d_nodes_info.tsv" % c))
                for u in range(len(SEQUENCES)):
                    self.assertEqual(SEQUENCES[u] in table, u in unitigs, "comp %d, unitig %d\n%s" % (c, u, table))
            self.assertFalse(os.path.exists(os.path.join(components, "comp_2_nodes_info.tsv")))

    def test_threshold_selection_keeps_file_order(self):
        with TempDir() as tmp:
            out = os.path.join(tmp, "out")
            make_fixture(out)
            run = run_step3(out, "-SFF", "p0.5")
            self.check_run(out, run, 3)
            self.assertEqual(read(os.path.join(out, "step3", "significant_unitigs.txt")), "10\n3\n2\n4\n9\n11\n")

    def test_no_component_still_reaches_the_closing_box(self):
        # An empty selection, and a negative radius that leaves every neighbourhood empty.
        for args, nb_selected, significant in [(["-SFF", "q0"], 0, ""), (["-SFF", "q2", "-nh", "-1"], 2, "10\n3\n")]:
            with self.subTest(args), TempDir() as tmp:
                out = os.path.join(tmp, "out")
                make_fixture(out)
                run = run_step3(out, *args)
                self.check_run(out, run, nb_selected)
                self.assertEqual(read(os.path.join(out, "step3", "significant_unitigs.txt")), significant)
                self.assertEqual(os.listdir(os.path.join(out, "textualOutput", "components")), [])
                # The index page still finds its scripts and style sheet.
                lib = os.path.join(out, "visualisations", "components", "lib")
                self.assertTrue(os.path.isfile(os.path.join(lib, "resources", "nopreview.png")))


def edit(name, change):
    """A fixture change: rewrites step1/<name> (or step2/patterns.txt) through change(text)."""
    def apply(out):
        folder = "step2" if name == "patterns.txt" else "step1"
        path = os.path.join(out, folder, name)
        write(path, change(read(path)))
    return apply


# Each contradiction and the file its message must name.
MISMATCHES = [
    ("unitig id beyond the unitig count", edit("gemma_input.unitig_to_pattern.binary", lambda t: t + "12 1\n"),
     "gemma_input.unitig_to_pattern.binary", "the unitig id 12 does not exist, graph.nodes holds 12 unitigs."),
    ("selected pattern without an entry",  # the unitigs of patterns 2 and 3 listed under pattern 1
     edit("bugwas_input.unique_rows_to_all_rows.binary",
          lambda t: t.split("\n")[0] + "\n" + "".join(t.split("\n")[1:4]) + "\n"),
     "bugwas_input.unique_rows_to_all_rows.binary",
     "the pattern 2 of patterns.txt has no entry, the file lists 2 patterns."),
    ("short unitigs2PhenoCounter",
     lambda out: write(os.path.join(out, "step1", "unitigs2PhenoCounter"), archive([([1.0], 0)] * 11)),
     "unitigs2PhenoCounter", "it holds 11 phenotype counters, but graph.nodes holds 12 unitigs"),
    ("short weight_correction", edit("weight_correction", lambda t: t[:-2]),
     "weight_correction", "it holds 11 readable values, but graph.nodes holds 12 unitigs"),
    ("edge to a unitig that does not exist", edit("graph.edges.dbg", lambda t: t + "11\t40\tFF\n"),
     "graph.edges.dbg", "the unitig id 40 does not exist, graph.nodes holds 12 unitigs."),
    ("graph.nodes without its last line end", edit("graph.nodes", lambda t: t[:-1]),
     "graph.nodes", "its last line has no line end, so its last unitig would not be counted."),
]


class MismatchedFilesTest(unittest.TestCase):
    def test_each_contradiction_is_fatal_and_names_the_file(self):
        for name, damage, file_name, detail in MISMATCHES:
            with self.subTest(name), TempDir() as tmp:
                out = os.path.join(tmp, "out")
                make_fixture(out)
                damage(out)
                run = run_step3(out, "-SFF", "q2", "-nh", "1")
                self.assertEqual(run.returncode, 1, run.log())
                folder = "step2" if file_name == "patterns.txt" else "step1"
                prefix = "\n\n[FATAL ERROR] Error reading %s: %s" % (os.path.join(out, folder, file_name), detail)
                self.assertIn(prefix, run.stderr, run.log())
                self.assertTrue(run.stderr.endswith(
                    "run TOVRIN again without -skip1 and -skip2 into a new output folder.\n\n"), run.log())
                self.assertNotIn("We are done", run.stdout, run.log())



def run_step3_with_file_size_limit(out, limit, *extra):
    """Step 3 with every file the process writes limited to `limit` bytes. TOVRIN ignores SIGXFSZ, so
    a write beyond the limit fails (EFBIG) instead of killing the process, as on a full disk."""
    def limit_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    cmd = [TOVRIN_BIN, "-strains", skip_strains_file(out), "-skip2", "-output", out, "-no-preview",
           "-GEMMA-path", TRUE, "-Rscript-path", TRUE] + list(extra)
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limit_files, timeout=600)
    return Run(cmd, p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"))


class WriteFailureTest(unittest.TestCase):
    def check_write_error(self, run, path):
        self.assertEqual(run.returncode, 1, run.log())
        self.assertTrue(run.stderr.endswith("\n\n[FATAL ERROR] Error writing file %s\n\n" % path), run.log())
        self.assertNotIn("We are done", run.stdout, run.log())

    def test_significant_unitigs_on_a_full_device(self):
        # No room on a device while the disk of the folder has room: the file and the reason.
        with TempDir() as tmp:
            out = os.path.join(tmp, "out")
            make_fixture(out)
            os.makedirs(os.path.join(out, "step3"))
            path = os.path.join(out, "step3", "significant_unitigs.txt")
            os.symlink("/dev/full", path)
            self.check_write_error(run_step3(out, "-SFF", "q2", "-nh", "1"), path + ": No space left on device")

    def test_file_size_limit_stops_the_run_at_the_first_file_it_cuts(self):
        long_unitig = "ACGT" * 180000  # a nodes table holding it is beyond 600 kB
        half_unitig = "ACGT" * 80000   # two of them are beyond it only in the joined table
        cases = [
            # The web resources copied beside the pages (up to about 450 kB a file) stay below 600 kB;
            # the largest of them is beyond 440 kB. The report is written beside the final one until
            # it is complete, and its files are named at their final place.
            ("nodes table", 600000, {3: long_unitig}, ("textualOutput", "components", "comp_0_nodes_info.tsv")),
            ("joined nodes table", 600000, {3: half_unitig, 10: half_unitig},
             ("textualOutput", "all_comps_nodes_info.tsv")),
            ("web resources", 440000, {}, ("visualisations", "components", "lib", "tabulator.min.js")),
        ]
        for name, limit, sequences, cut in cases:
            with self.subTest(name), TempDir() as tmp:
                out = os.path.join(tmp, "out")
                make_fixture(out)
                nodes = [sequences.get(i, s) for i, s in enumerate(SEQUENCES)]
                write(os.path.join(out, "step1", "graph.nodes"),
                      "".join("%d\t%s\n" % (i, s) for i, s in enumerate(nodes)))
                run = run_step3_with_file_size_limit(out, limit, "-SFF", "q2", "-nh", "1")
                self.check_write_error(run, os.path.join(out, *cut))


if __name__ == "__main__":
    unittest.main()
