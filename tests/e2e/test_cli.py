"""Command line, help, version, option errors, strains-file failures, tool probes, skips and output folders.

Each case compares the whole standard output and standard error of a run with literal texts.
"""
import os
import random
import re
import resource
import signal
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import (TOVRIN_BIN, TempDir, random_dna, run_tovrin, write_fasta, write_strains_file,  # noqa: E402
                    write_strains_file_of_step1)

TOVRIN_LIB = os.path.join(os.path.dirname(os.path.realpath(TOVRIN_BIN)), "TOVRIN_lib") + "/"

STEP1 = "Step 1. Building DBG and mapping strains on the DBG...\n"
STEP2 = "Step 2. Running statistical test (bugwas + gemma)...\n"
STEP3 = "Step 3. Building visualisation around significant unitigs...\n"
SKIPPED_TO_STEP2 = STEP1 + "Skipping Step 1!\nDone!\n" + STEP2
SKIPPED_TO_STEP3 = SKIPPED_TO_STEP2 + "Skipping Step 2!\nDone!\n" + STEP3
# -skip2 in an output folder without the result of a Step 2 (the folder, then the folder again).
NO_STEP2 = ("Error opening file %s/step2/patterns.txt: -skip2 reuses the results of an earlier Step 2, and no Step 2 "
            "has completed in %s. Run TOVRIN with -skip1 instead, so that Step 2 runs on the files of Step 1, or "
            "without -skip1 and -skip2 into a new output folder.")
SFF_FIX = " Give -SFF p or q followed by a number of patterns (q10) or a p- or q-value threshold (q0.05, q1e-5)."
SFF_FIRST = "Error on -SFF parameter. First argument must be p or q." + SFF_FIX
EXISTS = " - path already exists. Remove it and re-run the tool, or use -skip1 or -skip2 parameters."
PHENOTYPE = " . The only allowed values for phenotypes are real numbers or NA.\n"
KMER_RANGE = "Error on -k parameter: %s is out of range. Give -k an integer from 3 to 127."

HELP = (
    '\n'
    '[build_dbg options]\n'
    '       -strains        (1 arg) :    A text file describing the strains containing 3 columns: 1) ID of the strain; 2) Phenotype (a real number or NA); 3) Path to a multi-fasta file containing the sequences of the strain. This file needs a header. Check the sample_example folder for an example.\n'
    "       -k              (1 arg) :    K-mer size.  [default '31']\n"
    "       -newick         (1 arg) :    Optional path to a newick tree file. If (and only if) a newick tree file is provided, the lineage effect analysis is computed and PCs figures are generated.  [default '']\n"
    "       -nc-db          (1 arg) :    A list of Fasta files separated by comma containing annotations in a nucleotide alphabet format (e.g.: -nc-db path/to/file_1.fa,path/to/file_2.fa,etc). You can customize these files to work better with TOVRIN.  [default '']\n"
    "       -pt-db          (1 arg) :    A list of Fasta files separated by comma containing annotations in a protein alphabet format (e.g.: -pt-db path/to/file_1.fa,path/to/file_2.fa,etc). You can customize these files to work better with TOVRIN.  [default '']\n"
    "       -output         (1 arg) :    Path to the folder where the final and temporary files will be stored.  [default 'output']\n"
    "       -SFF            (1 arg) :    Denotes the Significant Features Filter - the features (or patterns) selected to create a visualisation around them. Two arguments must be given to this parameter. The first (q or p) indicates whether q- or p-values are used to control the number of retained patterns. The second argument is a number. If it is a float number n, then only the features with q/p-value <=n are selected. If it is an integer n, then only the n first features are selected. Note that there is no space between these parameters, e.g. q100. Take a look at the output/step2/patterns.txt file to get a list of features ordered by q/p-value to better choose this parameter (re-run the tool with -skip2 in order to directly produce the visualisation of the features selected by your parameter).  [default 'q100']\n"
    "       -nh             (1 arg) :    Denotes the neighbourhood to be considered around the significant unitigs.  [default '5']\n"
    "       -maf            (1 arg) :    Minor Allele Frequency Filter.  [default '0.01']\n"
    "       -phenoThreshold (1 arg) :    Phenotype threshold. Values <= than this are considered Phenotype 0, and > than this are considered Phenotype 1. Used only on the visualisation.  [default '0.0']\n"
    '       -keepNA         (0 arg) :    Keep strains with phenotype NA.\n'
    '       -skip1          (0 arg) :    Skips Step 1, running only Steps 2 and 3. Assumes that Step 1 was correctly run and folder "step1" is present in the output folder.\n'
    '       -skip2          (0 arg) :    Skips Steps 1 and 2, running only Step 3. Assumes that Steps 1 and 2 were correctly run and folders "step1" and "step2" are present in the output folder.\n'
    "       -GEMMA-path     (1 arg) :    Path to the GEMMA executable.  [default '<TOVRIN_lib>/gemma.0.93b']\n"
    "       -Blast-path     (1 arg) :    Path to the directory containing the Blast suite (should contain at least blastn, blastx, and makeblastdb).  [default '<TOVRIN_lib>/']\n"
    "       -phantomjs-path (1 arg) :    Path to phantomjs executable (TOVRIN was tested only with version 2.1.1).  [default '<TOVRIN_lib>/phantomjs']\n"
    '       -no-preview     (0 arg) :    Do not produce the components preview in the summary output page.\n'
    "       -Rscript-path   (1 arg) :    Path to Rscript.  [default 'Rscript']\n"
    "       -nb-cores       (1 arg) :    number of cores  [default '1']\n"
    "       -verbose        (1 arg) :    verbosity level  [default '1']\n"
    '       -version        (0 arg) :    version\n'
    '       -help           (0 arg) :    help\n'
)


def fatal(message):
    return "\n\n[FATAL ERROR] " + message + "\n\n"


def probe_failure(command, status, message):
    return fatal("Error executing %s. Exit status: %d\nMessage: %s\n" % (command, status, message))


def gemma_message(path):
    return (path + " does not work, but it is required. You can install a version of GEMMA that works on your"
            " system and tell TOVRIN to use it through the parameter -GEMMA-path .")


def rscript_message(path):
    return (path + " does not work, but it is required. You can install a version of R that works on your system"
            " and tell TOVRIN to use it through the parameter -Rscript-path .")


def blast_message(option, program_path):
    return ("You want to annotate the output subgraphs with " + option + " , but " + program_path +
            " does not work. You can install a version of the Blast suite that works on your system and tell"
            " TOVRIN to use it through the parameter -Blast-path .")


def phantomjs_message(path):
    return (path + " does not work, TOVRIN cant produce the components preview on the summary output page."
            " Either you get a version of phantomjs that works on your system (TOVRIN was tested with version"
            " 2.1.1) and tell TOVRIN to use it through the parameter -phantomjs-path , or you can choose to not"
            " produce the components preview through the parameter -no-preview .")


def write_script(path, body):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


# The Step-1 files that a -skip1 or -skip2 run looks for before it makes anything.
SKIPPED_STEP1_FILES = ["bugwas_input.id_phenotype", "bugwas_input.unique_rows.binary",
                       "gemma_input.pattern_to_nb_of_unitigs.binary", "graph.nodes", "graph.edges.dbg",
                       "gemma_input.unitig_to_pattern.binary", "weight_correction",
                       "bugwas_input.unique_rows_to_all_rows.binary", "unitigs2PhenoCounter", "phenoCounter"]


def make_skipped_step_files(out, patterns=False):
    """Stand-ins for the Step-1 files (and step2/patterns.txt) that are not there yet, so that a -skip run
    goes past the look for them: the strains of Step 1 are the one strain that write_strains_file_of_step1
    lists for a folder without them, and the checks and steps after it find the other files empty."""
    names = ["step1/" + name for name in SKIPPED_STEP1_FILES] + (["step2/patterns.txt"] if patterns else [])
    for name in names:
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if not os.path.exists(path):
            with open(path, "w") as f:
                f.write("ID\tpheno\nS0\t1\n" if name.endswith("/bugwas_input.id_phenotype") else "")


def failing_rscript(folder):
    """An Rscript that passes its probe and fails the script itself: the run stops when Step 2 starts its work."""
    path = os.path.join(folder, "tools", "Rscript")
    write_script(path, 'if [ "$1" = --version ]; then exit 0; fi\nexit 1')
    return path


def make_strains(folder, phenotypes=("0", "1", "0", "1")):
    """Four small strains sharing a genome with a few SNPs each; returns the strains file's path."""
    rng = random.Random(7)
    genome = random_dna(3000, rng)
    rows = []
    for i, phenotype in enumerate(phenotypes):
        seq = list(genome)
        for pos in rng.sample(range(len(seq)), 5):
            seq[pos] = rng.choice("ACGT")
        fasta = os.path.join(folder, "strain_%d.fa" % i)
        write_fasta(fasta, [("contig_%d" % i, "".join(seq))])
        rows.append(("S%d" % i, phenotype, fasta))
    path = os.path.join(folder, "strains.txt")
    write_strains_file(path, rows)
    return path


class TestCommandLine(unittest.TestCase):
    def check(self, args, stdout, cwd):
        run = run_tovrin(args, cwd=cwd)
        self.assertEqual(run.returncode, 1, run.log())
        self.assertEqual(run.stdout, stdout, run.log())
        self.assertEqual(run.stderr, "", run.log())
        self.assertEqual(os.listdir(cwd), [], "nothing may be created: " + run.log())

    def test_option_errors_then_the_help_listing(self):
        cases = [
            ([], ["Option '-strains' is mandatory"]),
            (["-strains"], ["Too few arguments for the -strains option..."]),
            (["-strains", "s", "-x", "y"], ["Unknown parameter '-x'", "Unknown parameter 'y'"]),
            (["-strains", "s", "-keepNA", "1"], ["Unknown parameter '1'"]),
            (["-bogus", "-k"], ["Unknown parameter '-bogus'", "Too few arguments for the -k option...",
                                "Option '-strains' is mandatory"]),
        ]
        with TempDir() as d:
            for args, errors in cases:
                with self.subTest(args=args):
                    self.check(args, "".join("ERROR: %s\n" % e for e in errors) + HELP, d)

    def test_help_wins_over_everything(self):
        with TempDir() as d:
            for args in (["-help"], ["-help", "-bogus"], ["-version", "-help"], ["-strains", "s", "-help"],
                         ["-strains"] + ["-help"] * 2):
                with self.subTest(args=args):
                    self.check(args, HELP, d)

    def test_an_option_given_twice_is_refused_before_anything_is_made(self):
        cases = [
            (["-strains", "s", "-k", "21", "-k", "31"], "Error on -k parameter: it is given 2 times ('21', '31'). "
                                                         "Give -k once."),
            (["-output", "a", "-strains", "s", "-output", "b"], "Error on -output parameter: it is given 2 times "
                                                               "('a', 'b'). Give -output once."),
            (["-strains", "s", "-keepNA", "-skip2", "-keepNA"], "Error on -keepNA parameter: it is given 2 times. "
                                                                "Give -keepNA once."),
        ]
        with TempDir() as d:
            for args, message in cases:
                with self.subTest(args=args):
                    run = run_tovrin(args, cwd=d)
                    self.assertEqual(run.returncode, 1, run.log())
                    self.assertEqual(run.stdout, "", run.log())
                    self.assertEqual(run.stderr, fatal(message), run.log())
                    self.assertEqual(os.listdir(d), [], "nothing may be created: " + run.log())

    def test_version(self):
        with TempDir() as d:
            for args in (["-version"], ["-version", "-bogus"], ["-strains", "s", "-version"]):
                with self.subTest(args=args):
                    run = run_tovrin(args, cwd=d)
                    self.assertEqual(run.returncode, 1, run.log())
                    self.assertRegex(run.stdout, r"\ATOVRIN v0\.5\.4( git commit [0-9a-f]+)?\n\Z", run.log())
                    self.assertEqual(run.stderr, "", run.log())
            self.assertEqual(os.listdir(d), [])


class TestStrainsFile(unittest.TestCase):
    def test_bad_strains_files_end_the_run_before_the_output_folder_is_made(self):
        with TempDir() as d:
            fasta = os.path.join(d, "a.fa")
            write_fasta(fasta, [("a", "ACGT" * 20)])
            missing = os.path.join(d, "missing.fa")
            strains = os.path.join(d, "strains.txt")
            cases = [
                ("duplicated id", [("A", "1", fasta), ("A", "0", fasta)],
                 fatal("Duplicated IDs in %s: A\n" % strains)),
                ("phenotype word", [("A", "1", fasta), ("B", "high", fasta)],
                 fatal("Phenotype not allowed: high" + PHENOTYPE)),
                ("missing sequence file", [("A", "1", missing)], fatal("Error opening file " + missing + ": No such file or directory")),
                ("NA row then a duplicate", [("A", "NA", fasta), ("A", "1", fasta)],
                 "[WARNING] Skipping strain A because its phenotype is NA and -keepNA is not set.\n" +
                 fatal("Duplicated IDs in %s: A\n" % strains)),
                ("not a finite number", [("A", "1", fasta), ("B", "inf", fasta)],
                 fatal("Phenotype not allowed: inf (strain B in %s). Phenotypes must be finite real numbers: "
                       "replace it by a finite number, or by NA if the phenotype of this strain is unknown.\n"
                       % strains)),
                ("only the header", [],
                 fatal("No strain is left to analyse: %s holds no strain after its header line. Add one line per "
                       "strain: its ID, its phenotype and the path of its multi-fasta file." % strains)),
                ("only NA strains without -keepNA", [("A", "NA", fasta), ("B", "NA", fasta)],
                 "[WARNING] Skipping strain A because its phenotype is NA and -keepNA is not set.\n"
                 "[WARNING] Skipping strain B because its phenotype is NA and -keepNA is not set.\n" +
                 fatal("No strain is left to analyse: every strain of %s has the phenotype NA and -keepNA is not "
                       "set. Give the strains their phenotypes, or use -keepNA to keep the strains with phenotype "
                       "NA." % strains)),
            ]
            cases.append(("fewer than three strains with a phenotype",
                          [("A", "1", fasta), ("B", "NA", fasta), ("C", "0", fasta)],
                          "[WARNING] Skipping strain B because its phenotype is NA and -keepNA is not set.\n" +
                          fatal("Only 2 strain(s) have a phenotype; the association test needs at least 3. Give more "
                                "strains a real-number phenotype in the strains file")))
            out = os.path.join(d, "out")
            for what, rows, expected in cases:
                with self.subTest(what):
                    write_strains_file(strains, rows)
                    run = run_tovrin(["-strains", strains, "-output", out, "-no-preview"])
                    self.assertEqual(run.returncode, 1, run.log())
                    self.assertEqual(run.stderr, STEP1 + expected, run.log())
                    self.assertEqual(run.stdout, "", run.log())
                    self.assertFalse(os.path.exists(out))
            for given, expected in ((os.path.join(d, "nothere.txt"),
                                     fatal("Error opening file " + os.path.join(d, "nothere.txt") + ": No such file or directory")),
                                    (d, fatal("No strain is left to analyse: %s is a folder. Give -strains the text "
                                              "file that lists the strains." % d)),
                                    (fasta, fatal("%s is not a strains file: its line 2 is not \"id phenotype path\" "
                                                  "but a line of a FASTA or FASTQ file. Give -strains the text file "
                                                  "that lists the strains: a header line, then one line per strain "
                                                  "with its ID, its phenotype and the path of its multi-fasta file."
                                                  % fasta))):
                run = run_tovrin(["-strains", given, "-output", out, "-no-preview"])
                self.assertEqual(run.stderr, STEP1 + expected, run.log())
                self.assertEqual(run.returncode, 1)
                self.assertFalse(os.path.exists(out))

    def test_a_run_that_skips_step1_refuses_a_strains_file_that_step1_did_not_read(self):
        with TempDir() as d:
            out = os.path.join(d, "out")
            os.makedirs(os.path.join(out, "step1"))
            with open(os.path.join(out, "step1", "bugwas_input.id_phenotype"), "w") as f:
                f.write("ID\tpheno\nA\t1\nB\t0\nC\t0.5\n")
            make_skipped_step_files(out, patterns=True)
            strains = os.path.join(d, "strains.txt")
            refused = ("\n\n[FATAL ERROR] The strains file %s does not match the Step-1 files in %s/step1: {}. "
                       "With {} the analysis uses the strains and phenotypes of that Step 1. Run TOVRIN again "
                       "without -skip1 and -skip2, into a new output folder, so that Step 1 reads the strains file "
                       "as it is now.\n\n" % (strains, out))
            stopped_at_step2 = "Done!\n" + STEP2 + probe_failure("'false' --version", 1, rscript_message("false"))
            cases = [
                ("the phenotypes of Step 1", ["-skip1"], [("A", "1", "a.fa"), ("B", "0.0", "b.fa"), ("C", ".5", "c")],
                 "Skipping Step 1!\n" + stopped_at_step2),
                ("a phenotype changed", ["-skip1"], [("A", "1", "a.fa"), ("B", "1", "b.fa"), ("C", "0.5", "c")],
                 "Skipping Step 1!\n" + refused.format("B (phenotype 0 in Step 1, 1 now)", "-skip1")),
                ("a strain added", ["-skip2"],
                 [("A", "1", "a"), ("B", "0", "b"), ("C", "0.5", "c"), ("D", "2", "d")],
                 "Skipping Step 1!\n" + refused.format("D (not in Step 1)", "-skip2")),
                ("an NA strain that Step 1 left out", ["-skip1", "-keepNA"],
                 [("A", "1", "a"), ("B", "0", "b"), ("C", "0.5", "c"), ("D", "NA", "d")],
                 "Skipping Step 1!\n" + stopped_at_step2),
            ]
            for what, skip, rows, expected in cases:
                with self.subTest(what):
                    write_strains_file(strains, rows)
                    run = run_tovrin(["-strains", strains, "-output", out, "-no-preview", "-Rscript-path", "false"]
                                     + skip)
                    self.assertEqual(run.stderr, STEP1 + expected, run.log())
                    self.assertEqual(run.returncode, 1)


class TestProbes(unittest.TestCase):
    def test_each_failing_probe_names_the_program_and_the_option(self):
        with TempDir() as d:
            strains = make_strains(d)
            only_makeblastdb = os.path.join(d, "blast")
            write_script(os.path.join(only_makeblastdb, "makeblastdb"), "exit 0")
            failing_gemma = os.path.join(d, "bin", "gemma")
            write_script(failing_gemma, "exit 1")
            nothere = os.path.join(d, "nothere")
            cases = [
                (["-GEMMA-path", nothere], "'%s'" % nothere, 127, gemma_message(nothere)),
                (["-GEMMA-path", failing_gemma], "'%s'" % failing_gemma, 1, gemma_message(failing_gemma)),
                (["-GEMMA-path", "<TOVRIN_lib>nothere"], "'%snothere'" % TOVRIN_LIB, 127,
                 gemma_message(TOVRIN_LIB + "nothere")),
                (["-Rscript-path", "false"], "'false' --version", 1, rscript_message("false")),
                (["-Rscript-path", nothere, "-GEMMA-path", nothere], "'%s'" % nothere, 127, gemma_message(nothere)),
                (["-nc-db", "", "-Blast-path", "<TOVRIN_lib>/none"], "'%s/none/makeblastdb' -version" % TOVRIN_LIB,
                 127, blast_message("-nc-db", TOVRIN_LIB + "/none/makeblastdb")),
                (["-nc-db", "x.fa", "-Blast-path", only_makeblastdb], "'%s/blastn' -version" % only_makeblastdb,
                 127, blast_message("-nc-db", only_makeblastdb + "/blastn")),
                (["-pt-db", "x.fa", "-Blast-path", only_makeblastdb], "'%s/blastx' -version" % only_makeblastdb,
                 127, blast_message("-pt-db", only_makeblastdb + "/blastx")),
                (["-pt-db", "x.fa", "-Blast-path", nothere], "'%s/makeblastdb' -version" % nothere,
                 127, blast_message("-pt-db", nothere + "/makeblastdb")),
            ]
            out = os.path.join(d, "out")
            for args, command, status, message in cases:
                with self.subTest(args=args):
                    run = run_tovrin(["-strains", strains, "-output", out, "-no-preview"] + args)
                    self.assertEqual(run.returncode, 1, run.log())
                    self.assertEqual(run.stderr, STEP1 + probe_failure(command, status, message), run.log())
                    self.assertFalse(os.path.exists(out))
            run = run_tovrin(["-strains", strains, "-output", out, "-phantomjs-path", nothere])
            self.assertEqual(run.stderr, STEP1 + probe_failure("'%s' --version" % nothere, 127,
                                                               phantomjs_message(nothere)), run.log())

    def test_inserted_paths_stay_one_word(self):
        with TempDir() as d:
            strains = make_strains(d)
            odd = os.path.join(d, "it's a $dir;")
            marker = os.path.join(d, "gemma_ran")
            write_script(os.path.join(odd, "gemma"), "echo \"$#\" > '%s'" % marker)
            write_script(os.path.join(odd, "Rscript"), "exit 1")
            run = run_tovrin(["-strains", strains, "-output", os.path.join(d, "out"), "-no-preview",
                              "-GEMMA-path", os.path.join(odd, "gemma"), "-Rscript-path", os.path.join(odd, "Rscript")])
            quoted = "'" + os.path.join(odd, "Rscript").replace("'", "'\\''") + "' --version"
            self.assertEqual(run.stderr, STEP1 + probe_failure(quoted, 1, rscript_message(os.path.join(odd, "Rscript"))),
                             run.log())
            with open(marker) as f:
                self.assertEqual(f.read(), "0\n")  # GEMMA is probed without arguments

    def test_the_support_folder_is_found_through_a_linked_executable(self):
        with TempDir() as d:
            link = os.path.join(d, "TOVRIN")
            os.symlink(os.path.realpath(TOVRIN_BIN), link)
            strains = make_strains(d)
            p = subprocess.run([link, "-strains", strains, "-output", os.path.join(d, "out"), "-no-preview",
                                "-GEMMA-path", "<TOVRIN_lib>nothere"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual(p.stderr.decode(), STEP1 + probe_failure("'%snothere'" % TOVRIN_LIB, 127,
                                                                      gemma_message(TOVRIN_LIB + "nothere")))

    def test_which_checks_probe_what(self):
        # Counting fake programs: every check that runs probes once; -no-preview never probes phantomjs.
        # The fake Rscript fails the R script itself, so a -skip1 run stops when Step 2 starts its work; a
        # -skip2 run stops at its empty patterns.txt, after the probes of the Step-3 check.
        with TempDir() as d:
            log = os.path.join(d, "probes.log")
            tools = os.path.join(d, "tools")
            for name in ("gemma", "phantomjs", "makeblastdb", "blastn", "blastx"):
                write_script(os.path.join(tools, name), "echo %s >> '%s'" % (name, log))
            write_script(os.path.join(tools, "Rscript"),
                         'if [ "$1" = --version ]; then echo Rscript >> \'%s\'; exit 0; fi\nexit 1' % log)
            for name in ("a.fa", "b.fa"):
                with open(os.path.join(d, name), "w") as f:
                    f.write(">x\nACGT\n")
            for out in ("o1", "o2", "o3", "o4"):
                make_skipped_step_files(os.path.join(d, out), patterns=True)
            strains = write_strains_file_of_step1(os.path.join(d, "strains.txt"), os.path.join(d, "o1", "step1"))
            common = ["-strains", strains, "-GEMMA-path", tools + "/gemma",
                      "-Rscript-path", tools + "/Rscript", "-phantomjs-path", tools + "/phantomjs", "-Blast-path", tools]
            cases = [
                (["-skip1", "-output", "o1"], SKIPPED_TO_STEP2, "gemma Rscript phantomjs"),
                (["-skip1", "-no-preview", "-output", "o2"], SKIPPED_TO_STEP2, "gemma Rscript"),
                (["-skip1", "-nc-db", "a.fa", "-pt-db", "b.fa", "-output", "o3"], SKIPPED_TO_STEP2,
                 "gemma Rscript makeblastdb blastn makeblastdb blastx phantomjs"),
                (["-skip2", "-no-preview", "-output", "o4"], SKIPPED_TO_STEP3, "gemma Rscript"),
            ]
            for args, stderr, probes in cases:
                with self.subTest(args=args):
                    if os.path.exists(log):
                        os.remove(log)
                    run = run_tovrin(common + args, cwd=d)
                    self.assertEqual(run.returncode, 1, run.log())
                    self.assertTrue(run.stderr.startswith(stderr), run.log())
                    if "-skip2" in args:
                        self.assertEqual(run.stderr, stderr + fatal("Error reading o4/step2/patterns.txt: it is empty, the file is cut." +
                                                             PATTERNS_FIX))
                    else:
                        self.assertIn("Exit status: 1\n", run.stderr, run.log())
                    with open(log) as f:
                        self.assertEqual(f.read().split(), probes.split())


DB_FIX = " Give {0} a comma-separated list of readable FASTA files."
PATTERNS_FIX = (" Each line after the header must hold a pattern id, its p-value, q-value, weight and Wald statistic,"
                " and end with a line end; run TOVRIN again without -skip2 so that Step 2 writes the file anew.")


def not_a_number(option, value):
    return ("Error on %s parameter: '%s' is not a number. Give %s a finite real number written with '.' as the "
            "decimal point, e.g. 0.5." % (option, value, option))


def not_an_integer(option, value):
    return "Error on %s parameter: '%s' is not an integer. Give %s a whole number." % (option, value, option)


class TestSkipsAndFolders(unittest.TestCase):
    def test_skip2_keeps_the_previous_report_when_a_check_or_step3_fails(self):
        with TempDir() as d:
            tools = os.path.join(d, "tools")
            write_script(os.path.join(tools, "makeblastdb"), 'if [ "$1" = -version ]; then exit 0; fi\nexit 1')
            write_script(os.path.join(tools, "blastn"), "exit 0")
            with open(os.path.join(d, "a.fa"), "w") as f:
                f.write(">a\nACGT\n")
            patterns = os.path.join(d, "out", "step2", "patterns.txt")
            make_skipped_step_files(os.path.join(d, "out"))
            os.makedirs(os.path.dirname(patterns))
            header = "pattern p-value q-value weight wald_statistic\n"
            old_files = [os.path.join(d, "out", folder, "old") for folder in ("visualisations", "textualOutput")]
            for path in old_files:
                os.makedirs(os.path.dirname(path))
                with open(path, "w") as f:
                    f.write("old")
            # A tree file that does not exist is not looked for when Step 2 is skipped.
            strains = write_strains_file_of_step1(os.path.join(d, "strains.txt"), os.path.join(d, "out", "step1"))
            args = ["-strains", strains, "-skip2", "-no-preview", "-output", "out//", "-newick", "nothere.nwk"]
            cases = [
                ("bad filter", ["-SFF", "Q1"], header + "0 0.1 0.2 1 x\n", STEP1 + fatal(SFF_FIRST)),
                ("missing database file", ["-nc-db", "nothere.fa"], header + "0 0.1 0.2 1 x\n",
                 STEP1 + "Skipping Step 1!\n" + fatal("Error opening file nothere.fa of -nc-db." +
                                                      DB_FIX.format("-nc-db"))),
                ("patterns.txt cut", [], header + "0 0.1 0.2 1 x\n1 0.3 0.",
                 SKIPPED_TO_STEP3 + fatal("Error reading out/step2/patterns.txt: its last line (line 3) has no line "
                                          "end, the file is cut." + PATTERNS_FIX)),
                ("database build fails", ["-nc-db", "a.fa", "-Blast-path", tools], header + "0 0.1 0.2 1 x\n", None),
            ]
            for what, extra, content, expected in cases:
                with self.subTest(what):
                    with open(patterns, "w") as f:
                        f.write(content)
                    run = run_tovrin(args + extra, cwd=d)
                    self.assertEqual(run.returncode, 1, run.log())
                    if expected is not None:
                        self.assertEqual(run.stderr, expected, run.log())
                    else:
                        self.assertTrue(run.stderr.startswith(SKIPPED_TO_STEP3), run.log())
                        self.assertIn("makeblastdb' -dbtype 'nucl'", run.stderr, run.log())
                        self.assertNotIn("Removing", run.stderr, run.log())
                    for path in old_files:
                        self.assertTrue(os.path.isfile(path), path)

            # Every check passes, then Step 3 finds that Step 1's files do not fit together: the previous
            # report stays, and nothing of the new one is left.
            with open(patterns, "w") as f:
                f.write(header + "0 0.1 0.2 1 x\n")
            with open(os.path.join(d, "out", "step1", "graph.nodes"), "w") as f:
                f.write("0\tACGT\n")
            run = run_tovrin(args, cwd=d)
            self.assertEqual(run.stderr, SKIPPED_TO_STEP3 + "[Getting the significant unitigs from the patterns...]\n" +
                             fatal("Error reading out/step1/gemma_input.unitig_to_pattern.binary: it holds 0 "
                                   "unitig-pattern pairs, but graph.nodes holds 1 unitig (one pair per unitig is "
                                   "needed). The files of Steps 1 and 2 in the output folder do not belong together "
                                   "(or one of them is damaged): run TOVRIN again without -skip1 and -skip2 into a "
                                   "new output folder."), run.log())
            for path in old_files:
                self.assertTrue(os.path.isfile(path), path)
            self.assertEqual(sorted(os.listdir(os.path.join(d, "out"))),
                             [".TOVRIN_lock", "step1", "step2", "step3", "textualOutput", "visualisations"])
            self.assertTrue(os.path.isdir(os.path.join(d, "out", "step3", "tmp")))

    def test_option_values_and_inputs_of_later_steps_are_checked_before_step1(self):
        # (arguments, message, whether the check comes after the Step-1 check's "Skipping Step 1!")
        with TempDir() as d:
            strains = make_strains(d)
            os.mkdir(os.path.join(d, "folder"))
            cases = [
                (["-maf", "abc"], not_a_number("-maf", "abc"), False),
                (["-maf", "0,05"], not_a_number("-maf", "0,05"), False),
                (["-phenoThreshold", "abc"], not_a_number("-phenoThreshold", "abc"), False),
                (["-nh", "abc"], not_an_integer("-nh", "abc"), False),
                (["-k", "31abc"], not_an_integer("-k", "31abc"), False),
                (["-k", "3.5"], not_an_integer("-k", "3.5"), False),
                (["-k", "99999999999"], KMER_RANGE % "99999999999", False),
                (["-nb-cores", "abc"], not_an_integer("-nb-cores", "abc"), False),
                (["-verbose", "x"], not_an_integer("-verbose", "x"), False),
                (["-SFF", "qx"], "Error on -SFF parameter. Second argument must be an integer or a double." + SFF_FIX,
                 False),
                (["-SFF", "q1e999"], "Error on -SFF parameter: '1e999' is out of range." + SFF_FIX, False),
                (["-SFF", ""], SFF_FIRST, False),
                (["-newick", "nothere.nwk"], "Error locating newick tree file path: nothere.nwk", True),
                (["-nc-db", "nothere.fa"], "Error opening file nothere.fa of -nc-db." + DB_FIX.format("-nc-db"), True),
                (["-pt-db", "strains.txt,,folder"],
                 "Error opening file folder of -pt-db: it is a folder." + DB_FIX.format("-pt-db"), True),
                (["-nc-db", ","], "The list of -nc-db names no file." + DB_FIX.format("-nc-db"), True),
            ]
            for args, message, after_skip_line in cases:
                for skip in ([], ["-skip1"]):
                    with self.subTest(args=args, skip=skip):
                        run = run_tovrin(["-strains", strains, "-output", "out", "-no-preview"] + skip + args, cwd=d)
                        skipped = "Skipping Step 1!\n" if skip and after_skip_line else ""
                        self.assertEqual(run.stderr, STEP1 + skipped + fatal(message), run.log())
                        self.assertEqual(run.returncode, 1)
                        self.assertFalse(os.path.exists(os.path.join(d, "out")))

    def test_values_out_of_range_are_refused_before_anything_is_made(self):
        # The bounds pass: the run goes on to the probes, where a failing R stops it.
        r_fails = probe_failure("'false' --version", 1, rscript_message("false"))
        new_folder = " the path of a new folder"
        with TempDir() as d:
            strains = make_strains(d)
            with open(os.path.join(d, "afile"), "w") as f:
                f.write("x")
            cases = [
                (["-k", "0"], fatal(KMER_RANGE % "0")),
                (["-k", "-1"], fatal(KMER_RANGE % "-1")),
                (["-k", "2"], fatal(KMER_RANGE % "2")),
                (["-k", "128"], fatal(KMER_RANGE % "128")),
                (["-k", "3"], r_fails),
                (["-k", "127"], r_fails),
                (["-output", ""], fatal("Error on -output parameter: '' is not a folder path that TOVRIN can create. "
                                        "Give -output" + new_folder + ", e.g. -output results.")),
                (["-output", "/"], fatal("Error on -output parameter: '/' is not a folder path that TOVRIN can "
                                         "create. Give -output" + new_folder + ", e.g. -output results.")),
                (["-output", "afile/out"], fatal("Error on -output parameter: afile/out cannot be made, because afile "
                                                 "is not a folder. Give -output" + new_folder +
                                                 " inside an existing folder.")),
                (["-output", "afile/a/b/"], fatal("Error on -output parameter: afile/a/b cannot be made, because "
                                                  "afile is not a folder. Give -output" + new_folder +
                                                  " inside an existing folder.")),
            ]
            for args, expected in cases:
                with self.subTest(args=args):
                    output = [] if "-output" in args else ["-output", "out"]
                    run = run_tovrin(args + ["-strains", strains] + output + ["-no-preview", "-Rscript-path", "false"],
                                     cwd=d)
                    self.assertEqual(run.stderr, STEP1 + expected, run.log())
                    self.assertEqual(run.returncode, 1)
                    self.assertEqual(sorted(os.listdir(d)), ["afile", "strain_0.fa", "strain_1.fa", "strain_2.fa",
                                                             "strain_3.fa", "strains.txt"])

    def test_an_output_folder_in_a_read_only_folder_is_refused_before_anything_is_made(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a read-only tmpfs needs root")
        with TempDir() as d:
            strains = make_strains(d)
            ro = os.path.join(d, "ro")
            os.mkdir(ro)
            p = subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", ro],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if p.returncode != 0:
                self.skipTest("mount -t tmpfs was refused: " + p.stdout.decode("utf-8", "replace").strip())
            try:
                run = run_tovrin(["-strains", strains, "-output", os.path.join(ro, "out"), "-no-preview"])
            finally:
                subprocess.run(["umount", ro])
            self.assertEqual(run.stderr, STEP1 + fatal(
                "Error on -output parameter: %s/out cannot be made, because the folder %s is not writable (Read-only "
                "file system). Give -output the path of a new folder inside a folder you can write to." % (ro, ro)),
                run.log())
            self.assertEqual(run.returncode, 1)

    def test_an_output_folder_that_the_file_system_refuses_to_make_is_told_with_the_option(self):
        # /proc lets root pass the access check but refuses every new folder.
        if os.geteuid() != 0:
            self.skipTest("another user is refused /proc as not writable, before any folder is made")
        with TempDir() as d:
            strains = make_strains(d)
            run = run_tovrin(["-strains", strains, "-output", "/proc/tovrin_out/run", "-no-preview"])
            self.assertEqual(run.stderr, STEP1 + fatal(
                "Error on -output parameter: /proc/tovrin_out/run cannot be made (No such file or directory). Give "
                "-output the path of a new folder inside a folder you can write to."), run.log())
            self.assertEqual(run.returncode, 1)

    def test_settings_that_can_only_give_an_empty_report_are_told_at_once(self):
        nh = ("[WARNING] -nh -1 is negative: the neighbourhoods of the significant unitigs hold no unitig, so the"
              " report will be empty.\n")
        cases = [
            (["-SFF", "q1", "-nh", "0"], ""),
            (["-SFF", "q1", "-nh", "-1"], nh),
            (["-SFF", "q0"], "[WARNING] -SFF q0 selects no pattern: the report will be empty.\n"),
            (["-SFF", "p-0.5", "-nh", "-1"], nh + "[WARNING] -SFF p-0.5 selects no pattern (p- and q-values are not"
                                                 " below 0): the report will be empty.\n"),
            (["-SFF", "q0.0"], "[WARNING] -SFF q0.0 selects no pattern (p- and q-values are not below 0): the"
                               " report will be empty.\n"),
        ]
        with TempDir() as d:
            make_skipped_step_files(os.path.join(d, "out"))
            strains = write_strains_file_of_step1(os.path.join(d, "strains.txt"), os.path.join(d, "out", "step1"))
            for args, warnings in cases:
                with self.subTest(args=args):
                    run = run_tovrin(["-strains", strains, "-skip2", "-no-preview", "-output", "out"] + args, cwd=d)
                    self.assertEqual(run.stderr, STEP1 + warnings + "Skipping Step 1!\n" +
                                     fatal(NO_STEP2 % ("out", "out")), run.log())

    def test_text_after_the_sff_number_is_named_once(self):
        cases = [
            ("q100abc", "[WARNING] -SFF q100abc is read as q100: the text 'abc' after the number is ignored.\n"),
            ("q1e-5x", "[WARNING] -SFF q1e-5x is read as q1e-5: the text 'x' after the number is ignored.\n"),
            ("q1e-5", ""),
        ]
        with TempDir() as d:
            make_skipped_step_files(os.path.join(d, "out"))
            strains = write_strains_file_of_step1(os.path.join(d, "strains.txt"), os.path.join(d, "out", "step1"))
            for sff, warning in cases:
                with self.subTest(sff=sff):
                    run = run_tovrin(["-strains", strains, "-skip2", "-no-preview", "-output", "out", "-SFF", sff],
                                     cwd=d)
                    self.assertEqual(run.stderr, STEP1 + warning + "Skipping Step 1!\n" +
                                     fatal(NO_STEP2 % ("out", "out")), run.log())

    def test_an_existing_output_path_is_refused_after_the_probes_and_the_strains_file(self):
        with TempDir() as d:
            strains = make_strains(d)
            os.mkdir(os.path.join(d, "out"))
            with open(os.path.join(d, "file"), "w") as f:
                f.write("keep")
            for output, named in (("out///", "out"), ("out", "out"), ("file", "file")):
                with self.subTest(output=output):
                    run = run_tovrin(["-strains", strains, "-output", output, "-no-preview"], cwd=d)
                    self.assertEqual(run.stderr, STEP1 + fatal("Could not create dir " + named + EXISTS), run.log())
                    self.assertEqual(run.returncode, 1)
            # A bad strains file is reported before the existing folder, and a failing probe before both.
            run = run_tovrin(["-strains", "nothere.txt", "-output", "out", "-no-preview"], cwd=d)
            self.assertEqual(run.stderr, STEP1 + fatal("Error opening file nothere.txt: No such file or directory"), run.log())
            run = run_tovrin(["-strains", "nothere.txt", "-output", "out", "-no-preview", "-GEMMA-path", "nothere"],
                             cwd=d)
            self.assertEqual(run.stderr, STEP1 + probe_failure("'nothere'", 127, gemma_message("nothere")), run.log())
            with open(os.path.join(d, "file")) as f:
                self.assertEqual(f.read(), "keep")

    def test_a_run_that_does_step1_creates_the_output_folder_with_its_parents(self):
        # The fake Rscript stops the run when Step 2 starts its work, after all of Step 1's.
        # "-nb-cores" above the machine's cores is capped (the library would allocate for every one);
        # phenotypes read from their leading number are named.
        with TempDir() as d:
            strains = make_strains(d, ("0", "1x", "0,7", "1"))
            rscript = failing_rscript(d)
            phenotype_warnings = ("[WARNING] phenotype '1x' of strain S1 is read as 1\n"
                                  "[WARNING] phenotype '0,7' of strain S2 is read as 0\n")
            cases = [("-2", "new/deeper/", ""),
                     ("100000", "other/", r"\[WARNING\] -nb-cores 100000 is more than the (\d+) cores of this machine:"
                                          r" using \1\.\n")]
            for cores, output, warning in cases:
                with self.subTest(cores=cores):
                    run = run_tovrin(["-strains", strains, "-output", output, "-no-preview", "-Rscript-path", rscript,
                                      "-nb-cores", cores], cwd=d)
                    self.assertEqual(run.returncode, 1, run.log())
                    self.assertRegex(run.stderr, r"\A" + re.escape(STEP1) + warning + re.escape(phenotype_warnings),
                                     run.log())
                    self.assertIn("Done!\n" + STEP2, run.stderr, run.log())
                    self.assertTrue(run.stderr.endswith("Exit status: 1\n\n\n"), run.log())
                    self.assertTrue(os.path.isfile(os.path.join(d, output, "step1", "graph.nodes")))


class TestLibraryErrors(unittest.TestCase):
    def test_a_file_size_limit_inside_the_library_names_the_file_it_cut(self):
        # TOVRIN ignores SIGXFSZ itself, so the graph store's write beyond the limit fails (as on a full
        # disk) instead of killing the process; the store only prints that as HDF5 diagnostics.
        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (50000, 50000))

        with TempDir() as d:
            strains = make_strains(d)
            out = os.path.join(d, "out")
            p = subprocess.run([TOVRIN_BIN, "-strains", strains, "-output", out, "-no-preview"],
                               preexec_fn=limit_file_size, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            stderr = p.stderr.decode("utf-8", "replace")
            self.assertEqual(p.returncode, 1, stderr[-3000:])
            self.assertTrue(stderr.endswith(fatal("Error writing file %s/step1/graph.h5" % out)), stderr[-3000:])
            self.assertNotIn("HDF5", stderr, stderr[-3000:])
            self.assertFalse(os.path.exists(out), "the failed Step 1 left its output folder")
            # The same -output is taken again once the limit is gone.
            run = run_tovrin(["-strains", strains, "-output", out, "-no-preview"])
            self.assertEqual(run.returncode, 0, run.log())
            self.assertTrue(os.path.isfile(os.path.join(out, "visualisations", "index.html")), run.log())

    def test_a_file_size_limit_that_cuts_a_temporary_file_of_the_library_names_that_file(self):
        # 200 copies of one genome: the k-mer counting's partition file (about 6 MB on one core)
        # outgrows the graph store (about 2 MB). Cut at 4 MB, it used to crash the library.
        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (4000000, 4000000))

        with TempDir() as d:
            rng = random.Random(4)
            genome = random_dna(30000, rng)
            rows = []
            for i in range(200):
                path = os.path.join(d, "s%d.fa" % i)
                write_fasta(path, [("c", genome + random_dna(100, rng))])
                rows.append(("S%d" % i, str(i % 2), path))
            strains = os.path.join(d, "strains.txt")
            write_strains_file(strains, rows)
            out = os.path.join(d, "out")
            p = subprocess.run([TOVRIN_BIN, "-strains", strains, "-output", out, "-no-preview", "-nb-cores", "1"],
                               preexec_fn=limit_file_size, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            stderr = p.stderr.decode("utf-8", "replace")
            self.assertEqual(p.returncode, 1, stderr[-3000:])
            self.assertRegex(stderr, r"\n\n\[FATAL ERROR\] Error writing file " + re.escape(out + "/step1/tmp/") +
                             r"[^\n]+\n\n\Z", stderr[-3000:])
            self.assertEqual(stderr.count("[FATAL ERROR]"), 1, stderr[-3000:])
            self.assertFalse(os.path.exists(out), "the failed Step 1 left its output folder")


class TestInterruptedStepOne(unittest.TestCase):
    def test_an_interrupt_during_the_graph_build_removes_the_output_folder(self):
        # Two strains of 3 Mb on one core keep the graph library counting k-mers for seconds.
        with TempDir() as d:
            rng = random.Random(3)
            rows = []
            for i, phenotype in enumerate(("0", "1", "1")):
                fasta = os.path.join(d, "s%d.fa" % i)
                write_fasta(fasta, [("c", random_dna(3000000, rng))])
                rows.append(("S%d" % i, phenotype, fasta))
            strains = os.path.join(d, "strains.txt")
            write_strains_file(strains, rows)
            out = os.path.join(d, "out")
            with open(os.path.join(d, "log"), "w+") as log:
                process = subprocess.Popen([TOVRIN_BIN, "-strains", strains, "-output", out, "-no-preview",
                                            "-nb-cores", "1"], stdout=log, stderr=subprocess.STDOUT)
                deadline = time.time() + 60
                while time.time() < deadline and process.poll() is None:
                    log.seek(0)
                    if "DSK" in log.read():
                        break
                    time.sleep(0.05)
                process.send_signal(signal.SIGINT)
                status = process.wait(timeout=60)
                log.seek(0)
                text = log.read()
            self.assertEqual(status, -signal.SIGINT, text[-3000:])
            self.assertNotIn("Done!", text, text[-3000:])  # the interrupt came while Step 1 ran
            self.assertFalse(os.path.exists(out), "the interrupted Step 1 left its output folder")


if __name__ == "__main__":
    unittest.main()
