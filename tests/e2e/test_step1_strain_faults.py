"""Strain files Step 1 refuses before it builds anything on them: files the graph library cannot open
as FASTA or FASTQ, gzip files cut short or damaged (the graph library would read them up to the
fault without a word), and strain sets in which no strain gives a single k-mer. Each run must end
with status 1 and the whole message, naming the strain and its file, and leave no output folder behind."""
import gzip
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from common import run_tovrin, TempDir, write_fasta, write_strains_file  # noqa: E402


def dna(rng, n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def fatal(message):
    return "\n\n[FATAL ERROR] " + message + "\n\n"


class StrainFaults(unittest.TestCase):
    def run_strains(self, work, files, name="out"):
        """files: (id, path) in order; returns the run and its output folder work/<name>."""
        strains_file = os.path.join(work, name + ".txt")
        write_strains_file(strains_file, [(sid, str(i % 2), path) for i, (sid, path) in enumerate(files)])
        out = os.path.join(work, name)
        run = run_tovrin(["-strains", strains_file, "-output", out, "-nb-cores", "3", "-no-preview"], cwd=work)
        self.assertEqual(run.returncode, 1, run.log())
        return run, out

    def test_damaged_gzip_strains_end_the_run_before_the_graph(self):
        rng = random.Random(11)
        with TempDir() as work:
            whole = gzip.compress((">c\n%s\n" % dna(rng, 60000)).encode())
            flipped = bytearray(whole)
            flipped[len(whole) // 2] ^= 0x55
            cases = [
                ("truncated", whole[:len(whole) * 2 // 3],
                 "is truncated: its gzip data ends before its compressed stream does, so only part of its sequences "
                 "could be read"),
                ("checksum", whole[:-8] + bytes([whole[-8] ^ 1]) + whole[-7:], "is a damaged gzip file (incorrect data check)"),
                ("flipped", bytes(flipped), "is a damaged gzip file ("),
            ]
            for name, data, damage in cases:
                with self.subTest(name):
                    files = []
                    for s in range(4):
                        path = os.path.join(work, "%s_%d.fa.gz" % (name, s))
                        with open(path, "wb") as f:
                            f.write(data if s == 2 else whole)
                        files.append(("S%d" % s, path))
                    run, out = self.run_strains(work, files, "out_" + name)
                    bad = os.path.realpath(files[2][1])
                    if damage.endswith("("):
                        self.assertIn("\n\n[FATAL ERROR] Strain S2: its file %s %s" % (bad, damage), run.stderr, run.log())
                        self.assertTrue(run.stderr.endswith(
                            "). Replace it with a complete, undamaged copy and run again.\n\n"), run.log())
                    else:
                        self.assertIn(fatal("Strain S2: its file %s %s. Replace it with a complete, undamaged copy and "
                                            "run again." % (bad, damage)), run.stderr, run.log())
                    self.assertNotIn("DSK", run.stderr)  # refused before the graph library read anything
                    self.assertFalse(os.path.exists(out), "the failed Step 1 left its output folder")

    def test_strain_files_the_graph_library_cannot_open_are_refused_before_anything_is_made(self):
        rng = random.Random(13)
        with TempDir() as work:
            good = []
            for s in range(3):
                path = os.path.join(work, "good_%d.fa" % s)
                write_fasta(path, [("c", dna(rng, 500))])
                good.append(path)
            os.mkdir(os.path.join(work, "folder.fa"))
            os.mkfifo(os.path.join(work, "fifo.fa"))  # nothing writes to it: opening it would wait forever
            no_header = "does not start with a FASTA ('>') or FASTQ ('@') header line"
            cases = [
                ("empty.fa", b"", "is empty"),
                ("blank.fa", b"\n \t\n", "holds only blank lines"),
                ("no_header.fa", dna(rng, 100).encode() + b"\n", no_header),
                ("binary.fa", bytes(range(256)), "is not text but binary data"),
                ("zero.fa.gz", b"", "is empty"),
                ("nothing.fa.gz", gzip.compress(b""), "is gzip-compressed and its content is empty"),
                ("no_header.fa.gz", gzip.compress(b"ACGT\n"), "is gzip-compressed and its content " + no_header),
                ("old_mac.fa", b">c\r" + dna(rng, 100).encode() + b"\r>d\r" + dna(rng, 100).encode() + b"\r",
                 "has lines that end with carriage returns only (an old Mac text file), which the graph library "
                 "reads as one line: convert them to line feeds, e.g. with tr '\\r' '\\n'"),
                ("/dev/null", None, "is not a regular file and reads as empty"),
                ("folder.fa", None, "is a folder"),
                ("fifo.fa", None, "is a pipe, not a regular file: Step 1 reads a strain's file more than once"),
            ]
            for name, data, fault in cases:
                with self.subTest(name):
                    path = os.path.join(work, name)
                    if data is not None:
                        with open(path, "wb") as f:
                            f.write(data)
                    strains_file = os.path.join(work, "strains.txt")
                    write_strains_file(strains_file, [("S0", "0", good[0]), ("S1", "1", good[1]),
                                                      ("S2", "1", path), ("S3", "0", good[2])])
                    out = os.path.join(work, "out")
                    run = run_tovrin(["-strains", strains_file, "-output", out, "-no-preview"], cwd=work, timeout=60)
                    self.assertEqual(run.returncode, 1, run.log())
                    self.assertEqual(run.stderr, "Step 1. Building DBG and mapping strains on the DBG...\n" + fatal(
                        "Strain S2: its file %s %s. Give the strain a FASTA or FASTQ file of its sequences (plain or "
                        "gzip-compressed) and run again." % (os.path.realpath(path), fault)), run.log())
                    self.assertFalse(os.path.exists(out))

    def test_strains_without_any_kmer(self):
        rng = random.Random(12)
        with TempDir() as work:
            short = os.path.join(work, "short.fa")
            write_fasta(short, [("a", dna(rng, 30)), ("b", dna(rng, 15) + "N" + dna(rng, 20))])
            protein = os.path.join(work, "protein.fa")
            write_fasta(protein, [("p", "MKLVVLLAAGGHHKKLLPPQQRRSSTTVVWWYY" * 3)])
            only_n = os.path.join(work, "n.fa.gz")
            with gzip.open(only_n, "wt") as f:
                f.write(">n\n%s\n" % ("N" * 500))
            run, out = self.run_strains(work, [("short", short), ("prot", protein), ("gaps", only_n)])
            self.assertTrue(run.stderr.endswith(fatal(
                "No k-mer of length 31 in the files of 3 strains (no run of 31 letters A, C, G, T: the sequences are "
                "shorter, only N, or not DNA, as in a protein file, or there are none):\n"
                "  strain short, file %s\n  strain prot, file %s\n  strain gaps, file %s\n"
                "Give each strain listed the file of its genome, or remove it from the strains file."
                % (os.path.realpath(short), os.path.realpath(protein), os.path.realpath(only_n)))), run.log())
            self.assertNotIn("Number of kmers", run.stdout)
            self.assertFalse(os.path.exists(out), "the failed Step 1 left its output folder")


if __name__ == "__main__":
    unittest.main()
