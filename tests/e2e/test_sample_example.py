"""The bundled example in sample_example/ is what its generator makes, and its strains file works
from the repository root."""
import gzip
import importlib.util
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import SOURCE_DIR, TempDir  # noqa: E402

EXAMPLE_DIR = os.path.join(SOURCE_DIR, "sample_example")


def load_generator():
    spec = importlib.util.spec_from_file_location("sample_example_generate", os.path.join(EXAMPLE_DIR, "generate.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def content(path):
    """The text of a file; gzip files are compared by their content, not their bytes."""
    with (gzip.open(path, "rb") if path.endswith(".gz") else open(path, "rb")) as f:
        return f.read()


def data_files(root):
    found = []
    for folder, _, files in os.walk(root):
        for name in files:
            if name.endswith((".fa", ".fa.gz", ".txt", ".newick")):
                found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


class SampleExampleTest(unittest.TestCase):
    def test_committed_example_matches_its_generator(self):
        generator = load_generator()
        with TempDir() as tmp:
            generator.generate(tmp, "sample_example/", **generator.EXAMPLE)
            self.assertEqual(data_files(EXAMPLE_DIR), data_files(tmp))
            for name in data_files(tmp):
                self.assertEqual(content(os.path.join(EXAMPLE_DIR, name)), content(os.path.join(tmp, name)),
                                 "%s differs from the generator's output: run sample_example/generate.py" % name)

    def test_strains_file_paths_work_from_the_repository_root(self):
        with open(os.path.join(EXAMPLE_DIR, "strains.txt")) as f:
            rows = [line.split() for line in f.read().split("\n")[1:] if line]
        self.assertGreaterEqual(len(rows), 30)
        self.assertIn("NA", [r[1] for r in rows])
        self.assertTrue(any(r[2].endswith(".fa.gz") for r in rows) and any(r[2].endswith(".fa") for r in rows))
        for sid, phenotype, path in rows:
            self.assertIn(phenotype, ("0", "1", "NA"))
            self.assertFalse(os.path.isabs(path))
            self.assertTrue(os.path.isfile(os.path.join(SOURCE_DIR, path)), path)
            records = content(os.path.join(SOURCE_DIR, path)).decode().count(">")
            self.assertGreater(records, 1, "%s should hold several contigs" % path)


if __name__ == "__main__":
    unittest.main()
