"""Re-runs with -skip1 or -skip2 on a finished run whose Step-1 files were cut (a full disk while
they were written) or hold a token of another kind: each ends with status 1 and one message that
names the file, what is wrong with it and how to get it whole again.

One run from FASTA files is made once; every case damages one file of a copy of its output folder."""
import os
import random
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import TempDir, mutate, random_dna, run_tovrin, write_fasta, write_strains_file  # noqa: E402

GEMMA = shutil.which("gemma")
STEP1_ADVICE = (" The files of Steps 1 and 2 in the output folder do not belong together (or one of them is"
                " damaged): run TOVRIN again without -skip1 and -skip2 into a new output folder.")
R_ADVICE = ". Run TOVRIN again without -skip1 into a new output folder, so that Step 1 writes its files anew"


def cut_in_a_line(data):
    """The first half of the file, ending inside a line."""
    end = len(data) // 2
    while data[end - 1:end] == b"\n":
        end -= 1
    return data[:end]


def replace_field(line_number, field, token):
    """Puts `token` in place of field `field` (from 0) of line `line_number` (from 1)."""
    def damage(data):
        lines = data.split(b"\n")
        fields = lines[line_number - 1].split(b" ")
        fields[field] = token
        lines[line_number - 1] = b" ".join(fields)
        return b"\n".join(lines)
    return damage


def lines_of(data):
    return data.split(b"\n")[:-1]


def last_line_cut(data, _=None):
    return "its last line (line %d) has no line end, the file is cut." % (data.count(b"\n") + 1)


def archive_cut(data, _=None):
    return "its last line has no line end (the file is cut), so it is not a whole phenotype counter archive."


# (name, file under the output folder, damage, -skip flag, cause given the damaged data and the
# number of unitigs). The Step-3 readers end with STEP1_ADVICE; the R script's reason heads the
# fatal block with R_ADVICE, before the line naming the script's command.
CASES = [
    ("phenoCounter cut in half", "step1/phenoCounter", cut_in_a_line, "-skip2", archive_cut),
    ("unitigs2PhenoCounter cut in half", "step1/unitigs2PhenoCounter", cut_in_a_line, "-skip1", archive_cut),
    ("unitigs2PhenoCounter with a token that is no number", "step1/unitigs2PhenoCounter",
     lambda d: d.replace(b" 0 0 ", b" 0 x ", 1), "-skip2",
     lambda d, n: "it ends early or holds a token that is not a number, so it is not a whole phenotype counter "
                  "archive."),
    ("unitig_to_pattern cut in half", "step1/gemma_input.unitig_to_pattern.binary", cut_in_a_line, "-skip2",
     last_line_cut),
    ("unitig_to_pattern cut at its last byte", "step1/gemma_input.unitig_to_pattern.binary", lambda d: d[:-1],
     "-skip1", last_line_cut),
    ("unitig_to_pattern with a token that is no number", "step1/gemma_input.unitig_to_pattern.binary",
     replace_field(3, 1, b"x"), "-skip2",
     lambda d, n: 'line 3 is not a unitig id and a pattern id: "%s".' % lines_of(d)[2].decode()),
    ("unitig_to_pattern short of its last line", "step1/gemma_input.unitig_to_pattern.binary",
     lambda d: b"".join(line + b"\n" for line in lines_of(d)[:-1]), "-skip2",
     lambda d, n: "it holds %d unitig-pattern pairs, but graph.nodes holds %d unitigs (one pair per unitig is "
                  "needed)." % (n - 1, n)),
    ("unique_rows_to_all_rows cut in half", "step1/bugwas_input.unique_rows_to_all_rows.binary", cut_in_a_line,
     "-skip2", last_line_cut),
    ("unique_rows_to_all_rows short of its last line", "step1/bugwas_input.unique_rows_to_all_rows.binary",
     lambda d: b"".join(line + b"\n" for line in lines_of(d)[:-1]), "-skip2",
     lambda d, n: "it lists %d unitig ids, but graph.nodes holds %d unitigs (every unitig belongs to one pattern)."
                  % (sum(len(line.split()) for line in lines_of(d)), n)),
    ("weight_correction cut at its last byte", "step1/weight_correction", lambda d: d[:-1], "-skip2",
     last_line_cut),
    ("weight_correction with a token that is no number", "step1/weight_correction", replace_field(2, 0, b"x"),
     "-skip2", lambda d, n: 'line 2 is not 1 or -1: "x".'),
    ("graph.edges.dbg cut in half", "step1/graph.edges.dbg", cut_in_a_line, "-skip2", last_line_cut),
    ("id_phenotype cut at its last byte", "step1/bugwas_input.id_phenotype", lambda d: d[:-1], "-skip1",
     lambda d, n: "its last line has no line end, the file is cut."),
]

R_CASES = [
    ("unique_rows cut in half", "step1/bugwas_input.unique_rows.binary", cut_in_a_line,
     lambda d: "its last line has no line end, the file is cut"),
    ("unique_rows cut at its last byte", "step1/bugwas_input.unique_rows.binary", lambda d: d[:-1],
     lambda d: "its last line has no line end, the file is cut"),
    ("unique_rows with a token that is no number", "step1/bugwas_input.unique_rows.binary",
     replace_field(4, 2, b"x"),
     lambda d: 'line 4 is not a pattern id followed by one 0 or 1 for each of the 12 strains: "%s"'
               % lines_of(d)[3].decode()),
    ("unique_rows emptied", "step1/bugwas_input.unique_rows.binary", lambda d: b"",
     lambda d: "it is empty, the file is cut"),
    ("pattern_to_nb_of_unitigs cut at its last byte", "step1/gemma_input.pattern_to_nb_of_unitigs.binary",
     lambda d: d[:-1], lambda d: "its last line has no line end, the file is cut"),
    ("pattern_to_nb_of_unitigs with a token that is no number", "step1/gemma_input.pattern_to_nb_of_unitigs.binary",
     replace_field(2, 1, b"1.5"), lambda d: 'line 2 is not a pattern id and its number of unitigs: "1 1.5"'),
]


@unittest.skipUnless(GEMMA, "gemma is not installed")
class DamagedStepFilesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = TempDir()
        cls.folder = cls.tmp.__enter__()
        rng = random.Random(3)
        core, gene = random_dna(1500, rng), random_dna(200, rng)
        rows = []
        for i in range(12):
            path = os.path.join(cls.folder, "s%d.fa" % i)
            write_fasta(path, [("c1", mutate(core, rng, 4))] + ([("gene", gene)] if i % 2 else []))
            rows.append(("s%d" % i, str((i % 2) ^ (i == 3)), path))
        cls.strains = os.path.join(cls.folder, "strains.txt")
        write_strains_file(cls.strains, rows)
        cls.base = os.path.join(cls.folder, "base")
        run = run_tovrin(["-strains", cls.strains, "-output", cls.base, "-GEMMA-path", GEMMA, "-no-preview"])
        assert run.returncode == 0, run.log()
        with open(os.path.join(cls.base, "step1", "graph.nodes")) as f:
            cls.nb_unitigs = f.read().count("\n")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.__exit__(None, None, None)

    def damaged_run(self, tmp, name, damage, skip):
        out = os.path.join(tmp, "out")
        shutil.copytree(self.base, out)
        path = os.path.join(out, name)
        with open(path, "rb") as f:
            data = damage(f.read())
        with open(path, "wb") as f:
            f.write(data)
        run = run_tovrin(["-strains", self.strains, skip, "-output", out, "-GEMMA-path", GEMMA, "-no-preview"])
        self.assertEqual(run.returncode, 1, run.log())
        self.assertNotIn("We are done", run.stdout, run.log())
        return path, data, run

    def test_step3_readers_name_the_file_and_what_is_wrong(self):
        for name, file_name, damage, skip, cause in CASES:
            with self.subTest(name), TempDir() as tmp:
                path, data, run = self.damaged_run(tmp, file_name, damage, skip)
                self.assertTrue(run.stderr.endswith("\n\n[FATAL ERROR] Error reading %s: %s%s\n\n" % (
                    path, cause(data, self.nb_unitigs), STEP1_ADVICE)), run.log())

    def test_the_scripts_reason_heads_the_fatal_block_once(self):
        for name, file_name, damage, cause in R_CASES:
            with self.subTest(name), TempDir() as tmp:
                path, data, run = self.damaged_run(tmp, file_name, damage, "-skip1")
                block = run.stderr[run.stderr.rfind("\n\n[FATAL ERROR] "):]
                reason = "Error reading %s: %s%s" % (path, cause(data), R_ADVICE)
                self.assertTrue(block.startswith("\n\n[FATAL ERROR] %s\nError executing " % reason), run.log())
                self.assertIn("TOVRIN.R", block, run.log())
                self.assertNotIn("Error reading", run.stdout, run.log())


if __name__ == "__main__":
    unittest.main()
