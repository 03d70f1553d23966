"""Valid strain files that the graph library's format guess refuses are read in full: Step 1's files
are those of the same sequences under plain headers. A strains file whose IDs and paths are not
UTF-8 is read as it is."""
import gzip
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from common import TempDir, run_tovrin  # noqa: E402
import step1_check as chk  # noqa: E402
from test_step1_graph import Step1Case, STEP1_FILES  # noqa: E402

BOM = b"\xef\xbb\xbf"

# One strain per row: how its first header reads (the bytes after '>' or '@'), with or without a
# byte-order mark before it, as FASTA or FASTQ, plain or gzip-compressed.
VARIANTS = [
    ("a first word of 256 bytes", b"c" * 256 + b" chromosome", False, "fasta", False),
    ("a first word of 5000 bytes", b"c" * 5000, False, "fasta", False),
    ("a Latin-1 letter", b"souch\xe9_01 chromosome", False, "fasta", False),
    ("a UTF-8 letter", "souché_01".encode("utf-8"), False, "fasta", False),
    ("a control byte", b"s\x01_01 chromosome", False, "fasta", False),
    ("a byte-order mark", b"souche_01", True, "fasta", False),
    ("a byte-order mark before FASTQ", b"read_01", True, "fastq", False),
    ("gzip with a byte-order mark and a Latin-1 letter", b"souch\xe9_02", True, "fasta", True),
]


def sequence_file(records, first_header, bom, kind):
    """The bytes of a FASTA or FASTQ file of records (header, sequence); first_header replaces the
    header of the first record; bom puts a byte-order mark in front."""
    mark = b">" if kind == "fasta" else b"@"
    out = [BOM] if bom else []
    for i, (header, seq) in enumerate(records):
        name = first_header if (i == 0 and first_header is not None) else header.encode()
        out.append(mark + name + b"\n")
        if kind == "fasta":
            out += [seq[j:j + 70].encode() + b"\n" for j in range(0, len(seq), 70)]
        else:
            out += [seq.encode() + b"\n", b"+\n", b"I" * len(seq) + b"\n"]
    return b"".join(out)


class ValidStrainFiles(Step1Case):
    def step1_files(self, work, strain_records, variant):
        """Writes one file per strain (its row's header variant when `variant`, else plain headers),
        runs Step 1 and gives its files' bytes."""
        os.makedirs(work)
        rows = []
        for s, (row, records) in enumerate(zip(VARIANTS, strain_records)):
            _, header, bom, kind, compressed = row
            data = sequence_file(records, header if variant else None, bom and variant, kind)
            path = os.path.join(work, "v%d.%s%s" % (s, "fa" if kind == "fasta" else "fq", ".gz" if compressed else ""))
            with open(path, "wb") as f:
                f.write(gzip.compress(data) if compressed else data)
            rows.append(("v%d" % s, str(s % 2), path))
        run, step1 = self.run_step1(work, rows, 31)
        files = {}
        for name in STEP1_FILES:
            with open(os.path.join(step1, name), "rb") as f:
                files[name] = f.read()
        return files

    def test_headers_the_library_guess_refuses_give_the_files_of_plain_headers(self):
        rng = random.Random(31)
        strain_records = chk.strain_set(rng, len(VARIANTS), 3000, 31)
        with TempDir() as work:
            plain = self.step1_files(os.path.join(work, "plain"), strain_records, False)
            variants = self.step1_files(os.path.join(work, "variants"), strain_records, True)
            for name in STEP1_FILES:
                self.assertTrue(plain[name], name)
                self.assertEqual(variants[name], plain[name], name)

    def test_a_strains_file_in_latin1_is_read(self):
        rng = random.Random(32)
        with TempDir() as work:
            rows = []
            for s, records in enumerate(chk.strain_set(rng, 3, 3000, 31)):
                path = os.path.join(work.encode(), b"souch\xe9_%d.fa" % s)
                with open(path, "wb") as f:
                    f.write(sequence_file(records, None, False, "fasta"))
                rows.append((b"souch\xe9_%d" % s, str(s % 2).encode(), path))
            strains = os.path.join(work, "strains.txt")
            with open(strains, "wb") as f:
                f.write(b"ID\tPhenotype\tPath\n" + b"".join(b"\t".join(r) + b"\n" for r in rows))
            out = os.path.join(work, "out")
            run = run_tovrin(["-strains", strains, "-output", out, "-nb-cores", "2", "-no-preview"], cwd=work)
            self.assertEqual(run.returncode, 0, run.log())
            with open(os.path.join(out, "step1", "bugwas_input.id_phenotype"), "rb") as f:
                self.assertEqual(f.read(), b"ID\tpheno\n" + b"".join(b"%s\t%s\n" % (r[0], r[1]) for r in rows))


if __name__ == "__main__":
    unittest.main()
