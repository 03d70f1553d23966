"""Writes a consistent step1 folder (the files Step 1 leaves for Steps 2 and 3) from a presence
matrix, and generates small structured strain sets with a causal unitig group.

Used by the Step-2 end-to-end tests: `TOVRIN -skip1 -output <dir> -strains <dir>/step1/strains.txt`
then runs Step 2 on the folder."""
import os
import random
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import write_strains_file_of_step1  # noqa: E402


def strains_file_of(output):
    """The strains file that Step1.write leaves in the step1 folder of the output folder `output`."""
    return os.path.join(output, "step1", "strains.txt")


def recode(row):
    """1 marks the less frequent value; a row with more ones than zeros is inverted (-1)."""
    ones = sum(1 for v in row if v)
    zeros = len(row) - ones
    if zeros < ones:
        return [0 if v else 1 for v in row], -1
    return [1 if v else 0 for v in row], 1


def _archive_double(value):
    return "%.17e" % value


def _counter_tokens(values, na):
    return [str(len(values)), "0"] + [_archive_double(v) for v in values] + [str(na)]


# The leading number of a text as C's strtod reads it in the C locale (the rest is ignored).
_LEADING_NUMBER = re.compile(r"[ \t\n\v\f\r]*([+-]?)(?:0x((?:[0-9a-f]+(?:\.[0-9a-f]*)?|\.[0-9a-f]+)(?:p[+-]?[0-9]+)?)|"
                             r"((?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:e[+-]?[0-9]+)?)|(infinity|inf|nan))", re.I)


def phenotype_value(text):
    """The number Step 1 gives a phenotype text, or None when it has none (values beyond the range of
    a double are not told apart)."""
    m = _LEADING_NUMBER.match(text)
    if not m:
        return None
    value = float.fromhex(m.group(2)) if m.group(2) else float(m.group(3) or m.group(4))
    return -value if m.group(1) == "-" else value


def _is_number(text):
    return phenotype_value(text) is not None


class Step1:
    """The association inputs derived from a raw presence matrix (rows = unitigs, columns = strains)."""

    def __init__(self, ids, phenotypes, raw_rows):
        self.ids, self.phenotypes, self.raw_rows = list(ids), list(phenotypes), [list(r) for r in raw_rows]
        recoded = [recode(r) for r in self.raw_rows]
        self.rows = [r for r, _ in recoded]
        self.weight_correction = [w for _, w in recoded]
        unitigs_of = {}
        for j, row in enumerate(self.rows):
            unitigs_of.setdefault(tuple(row), []).append(j)
        self.patterns = sorted(unitigs_of)  # lexicographic order gives the pattern ids
        self.unitigs_of_pattern = [unitigs_of[p] for p in self.patterns]
        self.pattern_of_unitig = [0] * len(self.rows)
        for p, unitigs in enumerate(self.unitigs_of_pattern):
            for u in unitigs:
                self.pattern_of_unitig[u] = p

    def write(self, folder, rng, k=31):
        os.makedirs(folder, exist_ok=True)
        path = lambda name: os.path.join(folder, name)
        with open(path("bugwas_input.id_phenotype"), "w") as f:
            f.write("ID\tpheno\n")
            for sid, pheno in zip(self.ids, self.phenotypes):
                f.write("%s\t%s\n" % (sid, pheno))
        header = "ps" + "".join(" " + s for s in self.ids) + "\n"
        with open(path("bugwas_input.all_rows.binary"), "w") as f:
            f.write(header)
            for j, row in enumerate(self.rows):
                f.write(str(j) + "".join(" %d" % v for v in row) + "\n")
        with open(path("bugwas_input.unique_rows.binary"), "w") as f:
            f.write(header)
            for p, row in enumerate(self.patterns):
                f.write(str(p) + "".join(" %d" % v for v in row) + "\n")
        with open(path("weight_correction"), "w") as f:
            f.write("".join("%d\n" % w for w in self.weight_correction))
        with open(path("bugwas_input.unique_rows_to_all_rows.binary"), "w") as f1, \
                open(path("gemma_input.pattern_to_nb_of_unitigs.binary"), "w") as f2, \
                open(path("gemma_input.unitig_to_pattern.binary"), "w") as f3:
            for p, unitigs in enumerate(self.unitigs_of_pattern):
                f1.write("".join("%d " % u for u in unitigs) + "\n")
                f2.write("%d %d\n" % (p, len(unitigs)))
                f3.write("".join("%d %d\n" % (u, p) for u in unitigs))
        # Counters over the strains that have each unitig (raw rows), as Boost text archives.
        tokens = ["22", "serialization::archive", "18", "0", "0", str(len(self.raw_rows)), "0"]
        for j, row in enumerate(self.raw_rows):
            values = [phenotype_value(ph) for v, ph in zip(row, self.phenotypes) if v and _is_number(ph)]
            na = sum(1 for v, ph in zip(row, self.phenotypes) if v and not _is_number(ph))
            tokens += (["0", "0"] if j == 0 else []) + _counter_tokens(values, na)
        with open(path("unitigs2PhenoCounter"), "w") as f:
            f.write(" ".join(tokens) + "\n")
        values = [phenotype_value(ph) for ph in self.phenotypes if _is_number(ph)]
        na = sum(1 for ph in self.phenotypes if not _is_number(ph))
        with open(path("phenoCounter"), "w") as f:
            f.write(" ".join(["22", "serialization::archive", "18", "0", "0"] + _counter_tokens(values, na)) + "\n")
        with open(path("graph.nodes"), "w") as f:
            for j in range(len(self.rows)):
                f.write("%d\t%s\n" % (j, "".join(rng.choice("ACGT") for _ in range(k + rng.randint(0, 20)))))
        open(path("graph.edges.dbg"), "w").close()
        # A run that skips Step 1 checks its strains file against the strains of that Step 1.
        write_strains_file_of_step1(os.path.join(folder, "strains.txt"), folder)

    def unitig_rows(self):
        """The re-coded row of every unitig, in unitig-id order (the rows GEMMA would see one by one)."""
        return self.rows


def random_population(n_strains, rng, n_mutations=150, n_core=20, causal_size=6, noise=0.3, nan_strains=(),
                      lineage=False):
    """A strain set with tree structure: each accessory unitig sits on one branch of a random tree
    (present in the strains under it, with a few flips); a causal group of unitigs, present in a
    random half of the strains (with lineage, the strains of one large clade), drives a continuous
    phenotype. Returns (ids, phenotype texts,
    raw rows, Newick tree, causal unitig ids)."""
    ids = ["S%02d" % i for i in range(n_strains)]
    clades = []

    def split(members):
        clades.append(members)
        if len(members) == 1:
            return ids[members[0]]
        cut = rng.randint(1, len(members) - 1)
        return "(%s:1,%s:1)" % (split(members[:cut]), split(members[cut:]))

    order = list(range(n_strains))
    rng.shuffle(order)
    newick = split(order) + ";"
    rows = [[1] * n_strains for _ in range(n_core)]
    for _ in range(n_mutations):
        clade = set(rng.choice(clades[1:]))
        row = [1 if i in clade else 0 for i in range(n_strains)]
        for _ in range(rng.randint(0, 2)):
            i = rng.randrange(n_strains)
            row[i] = 1 - row[i]
        rows += [row] * rng.randint(1, 3)
    if lineage:
        carriers = set(max(clades[1:], key=lambda c: min(len(c), n_strains - len(c))))
    else:
        carriers = set(rng.sample(range(n_strains), n_strains // 2))
    causal_row = [1 if i in carriers else 0 for i in range(n_strains)]
    causal = list(range(len(rows), len(rows) + causal_size))
    rows += [causal_row] * causal_size
    phenos = []
    for i in range(n_strains):
        if i in nan_strains:
            phenos.append("NA")
        else:
            phenos.append("%.6f" % (2.0 * causal_row[i] + rng.gauss(0, noise)))
    return ids, phenos, rows, newick, causal
