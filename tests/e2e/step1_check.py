"""Independent expectations for the Step-1 files, computed from the strain files alone.

Everything here works on plain k-mer sets and texts (no de Bruijn graph library): the unitigs must
partition the k-mers into maximal non-branching paths, the edges are the (k-1)-overlaps between
unitig ends, and the association inputs follow from which unitigs each strain's k-mers fall on.
"""
import gzip
import os
import random

COMPLEMENT = str.maketrans("ACGT", "TGCA")
BASES = "ACGT"


def rc(s):
    return s.translate(COMPLEMENT)[::-1]


def canonical(s):
    r = rc(s)
    return s if s <= r else r


def read_sequences(path):
    """Sequences of a FASTA or FASTQ file (plain or gzip), upper-cased."""
    with open(path, "rb") as f:
        compressed = f.read(2) == b"\x1f\x8b"
    opener = gzip.open if compressed else open
    with opener(path, "rt") as f:
        lines = f.read().split("\n")
    seqs = []
    if lines and lines[0].startswith("@"):
        for i in range(0, len(lines) - 3, 4):
            seqs.append(lines[i + 1].upper())
        return seqs
    current = None
    for line in lines:
        if line.startswith(">"):
            if current is not None:
                seqs.append("".join(current).upper())
            current = []
        elif current is not None:
            current.append(line.strip())
    if current is not None:
        seqs.append("".join(current).upper())
    return seqs


def kmers(seq, k):
    """The k-mers of a sequence made of A, C, G and T only, in order."""
    run = 0
    for p, c in enumerate(seq):
        run = run + 1 if c in BASES else 0
        if run >= k:
            yield seq[p - k + 1:p + 1]


def strain_kmers(path, k):
    found = set()
    for seq in read_sequences(path):
        found.update(canonical(x) for x in kmers(seq, k))
    return found


def parse_nodes(text):
    assert text == "" or text.endswith("\n"), "graph.nodes must end with a line feed"
    unitigs = []
    for i, line in enumerate(text.split("\n")[:-1]):
        ident, seq = line.split("\t")
        assert int(ident) == i, "line %d carries id %s" % (i, ident)
        unitigs.append(seq)
    return unitigs


class KmerGraph:
    """The de Bruijn graph of a k-mer set, as texts."""

    def __init__(self, canonical_kmers, k):
        self.kmers, self.k = canonical_kmers, k

    def has(self, x):
        return canonical(x) in self.kmers

    def successors(self, x):
        return [x[1:] + b for b in BASES if self.has(x[1:] + b)]

    def predecessors(self, x):
        return [b + x[:-1] for b in BASES if self.has(b + x[:-1])]

    def simple_step(self, a):
        """The k-mer after `a` on a non-branching path, or None."""
        s = self.successors(a)
        if len(s) == 1 and len(self.predecessors(s[0])) == 1:
            return s[0]
        return None


def check_unitigs(tc, unitigs, kmer_set, k):
    """Every k-mer lies in exactly one unitig; each unitig is a maximal non-branching path."""
    g = KmerGraph(kmer_set, k)
    owner = {}
    for u, seq in enumerate(unitigs):
        tc.assertTrue(len(seq) >= k and set(seq) <= set(BASES), "unitig %d: %r" % (u, seq[:50]))
        for p in range(len(seq) - k + 1):
            c = canonical(seq[p:p + k])
            tc.assertIn(c, kmer_set, "unitig %d holds a k-mer of no strain" % u)
            tc.assertEqual(owner.setdefault(c, u), u, "k-mer in unitigs %d and %d" % (owner[c], u))
    tc.assertEqual(len(owner), len(kmer_set), "k-mers missing from every unitig")
    for u, seq in enumerate(unitigs):
        for p in range(len(seq) - k):
            tc.assertEqual(g.simple_step(seq[p:p + k]), seq[p + 1:p + k + 1], "unitig %d branches at %d" % (u, p))
        # maximal: the path cannot go on at either end (unless it comes back onto itself, a cycle)
        after = g.simple_step(seq[-k:])
        before = g.simple_step(rc(seq[:k]))
        for nxt in (after, before):
            tc.assertTrue(nxt is None or owner[canonical(nxt)] == u, "unitig %d is not maximal" % u)


def expected_edges(unitigs, k, palindrome_rule=True):
    """The text of graph.edges.dbg: unitig i read in one orientation followed, with a (k-1)-overlap,
    by unitig j in one orientation (i != j); through a (k-1)-mer that is its own reverse complement
    only end-to-start junctions (FF, RR) count. Ordered by i, i's first end before its last, then j,
    j's first end before its last."""
    starts = {}
    for j, seq in enumerate(unitigs):
        for o, t in (("F", seq), ("R", rc(seq))):
            starts.setdefault(t[:k - 1], []).append((j, o))
    lines = set()
    for i, seq in enumerate(unitigs):
        for oi, t in (("F", seq), ("R", rc(seq))):
            end = t[-(k - 1):]
            for j, oj in starts.get(end, []):
                if j == i or (palindrome_rule and oi != oj and end == rc(end)):
                    continue
                lines.add((i, j, oi + oj))
    order = sorted(lines, key=lambda e: (e[0], e[2][0] == "F", e[1], e[2][1] == "R"))
    return "".join("%d\t%d\t%s\n" % e for e in order)


def presence(unitigs, strain_paths, k):
    """presence[i][u]: 1 when strain i has a k-mer on unitig u."""
    owner = {}
    for u, seq in enumerate(unitigs):
        for p in range(len(seq) - k + 1):
            owner[canonical(seq[p:p + k])] = u
    rows = []
    for path in strain_paths:
        row = [0] * len(unitigs)
        for x in strain_kmers(path, k):
            row[owner[x]] = 1
        rows.append(row)
    return rows


def association_files(strains, matrix):
    """Expected texts of the association inputs. strains: (id, phenotype) in order; matrix[i][u]."""
    n_unitigs = len(matrix[0]) if matrix else 0
    header = "ps" + "".join(" " + s for s, _ in strains) + "\n"
    recoded, weights = [], []
    for u in range(n_unitigs):
        row = [matrix[i][u] for i in range(len(strains))]
        if row.count(0) < row.count(1):
            row, w = [1 - v for v in row], -1
        else:
            w = 1
        recoded.append(tuple(row))
        weights.append(w)
    patterns = sorted(set(recoded))
    pid = {p: n for n, p in enumerate(patterns)}
    members = [[] for _ in patterns]
    for u, row in enumerate(recoded):
        members[pid[row]].append(u)
    files = {
        "bugwas_input.id_phenotype": "ID\tpheno\n" + "".join("%s\t%s\n" % s for s in strains),
        "weight_correction": "".join("%d\n" % w for w in weights),
        "bugwas_input.all_rows.binary": header + "".join(
            "%d%s\n" % (u, "".join(" %d" % v for v in row)) for u, row in enumerate(recoded)),
        "bugwas_input.unique_rows.binary": header + "".join(
            "%d%s\n" % (p, "".join(" %d" % v for v in row)) for p, row in enumerate(patterns)),
        "bugwas_input.unique_rows_to_all_rows.binary": "".join("".join("%d " % u for u in m) + "\n" for m in members),
        "gemma_input.pattern_to_nb_of_unitigs.binary": "".join("%d %d\n" % (p, len(m)) for p, m in enumerate(members)),
        "gemma_input.unitig_to_pattern.binary": "".join("%d %d\n" % (u, p) for p, m in enumerate(members) for u in m),
    }
    return files, weights


def counter_tokens(phenotypes):
    values = [float(p) for p in phenotypes if p != "NA"]
    return [str(len(values)), "0"] + ["%.17e" % v for v in values] + [str(sum(p == "NA" for p in phenotypes))]


def counter_archives(strains, matrix, version):
    """Expected texts of unitigs2PhenoCounter and phenoCounter (Boost text archives)."""
    n_unitigs = len(matrix[0]) if matrix else 0
    head = ["22", "serialization::archive", version]
    tokens = head + ["0", "0", str(n_unitigs), "0"]
    for u in range(n_unitigs):
        if u == 0:
            tokens += ["0", "0"]
        tokens += counter_tokens([strains[i][1] for i in range(len(strains)) if matrix[i][u]])
    all_strains = head + ["0", "0"] + counter_tokens([p for _, p in strains])
    return " ".join(tokens) + "\n", " ".join(all_strains) + "\n"


# ---------------------------------------------------------------------------------------------
# Strain sets


def mutate(rng, genome, snps, indels):
    g = list(genome)
    for _ in range(snps):
        p = rng.randrange(len(g))
        g[p] = rng.choice([b for b in BASES if b != g[p]])
    for _ in range(indels):
        p = rng.randrange(len(g) - 10)
        if rng.random() < 0.5:
            del g[p:p + rng.randint(1, 6)]
        else:
            g[p:p] = list("".join(rng.choice(BASES) for _ in range(rng.randint(1, 6))))
    return "".join(g)


def strain_set(rng, n_strains, length, k):
    """Related genomes: SNPs and indels, an accessory gene in some strains, a repeat, cut into
    contigs (one reverse-complemented), with a record shorter than k, an N stretch and lower case."""
    def dna(n):
        return "".join(rng.choice(BASES) for _ in range(n))
    repeat = dna(3 * k)
    core = dna(length // 3) + repeat + dna(length // 3) + repeat + dna(length // 3)
    gene = dna(max(600, 4 * k))
    records = []
    for s in range(n_strains):
        g = mutate(rng, core, snps=length // 400, indels=3)
        if s % 3 != 0:
            cut = len(g) // 2
            g = g[:cut] + gene + g[cut:]
        pieces, start = [], 0
        for cut in sorted(rng.sample(range(k + 1, len(g) - k - 1), 3)):
            pieces.append(g[start:cut])
            start = cut
        pieces.append(g[start:])
        pieces[1] = rc(pieces[1])
        if s == 1:
            p = len(pieces[2]) // 2
            pieces[2] = pieces[2][:p] + "N" * 15 + pieces[2][p:]
        if s == 2:
            pieces[0] = pieces[0].lower()
        pieces.append(dna(k - 1))  # shorter than k: no k-mer
        records.append([("contig_%d" % c, seq) for c, seq in enumerate(pieces)])
    return records


def write_fastq(path, records):
    with open(path, "w") as f:
        for header, seq in records:
            f.write("@%s\n%s\n+\n%s\n" % (header, seq, "I" * len(seq)))


def write_gzip_fasta(path, records):
    with gzip.open(path, "wt") as f:
        for header, seq in records:
            f.write(">%s\n%s\n" % (header, seq))
