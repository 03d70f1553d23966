#!/usr/bin/env python3
"""Generates a synthetic set of bacterial strains for benchmarks and smoke runs.

The strains descend from one random root genome along a random binary tree, so they carry
population structure: every SNP and small indel happens on one branch and is inherited by all
strains below it. Accessory genes are gained on a branch too (present in that clade only) and
lost again at random in a few strains. Each strain is written as a multi-contig FASTA file, its
genome cut at random places and about half of its contigs reverse-complemented, as an assembler
would leave it. The phenotype is 1 for most carriers of a causal gene and 0 for most others, so
the later association steps have something to find.

Everything is drawn from one seeded generator: the same options give the same files.

Usage: gen_strains.py --out DIR [--strains N] [--length L] [--seed S] [--snps S] [--indels I]
                      [--genes G] [--contigs C] [--gzip]
Writes DIR/strain_<i>.fa (or .fa.gz) and DIR/strains.txt (the strains file).
"""
import argparse
import gzip
import os
import random

COMPLEMENT = str.maketrans("ACGTacgtNn", "TGCAtgcaNn")


def reverse_complement(seq):
    return seq.translate(COMPLEMENT)[::-1]


def random_dna(rng, length):
    return "".join(rng.choices("ACGT", k=length))


class Branch:
    """A tree edge leading to a node; `leaves` are the strain indexes below it."""
    def __init__(self, parent, leaves, length):
        self.parent, self.leaves, self.length = parent, leaves, length
        self.events = []  # (position, kind, payload) applied to the core genome
        self.genes = []   # indexes of accessory genes gained on this branch


def random_tree(rng, nb_strains):
    """Random binary tree by recursive random splits; returns the list of branches."""
    branches = []
    stack = [(None, list(range(nb_strains)))]
    while stack:
        parent, leaves = stack.pop()
        branch = Branch(parent, leaves, rng.expovariate(1.0))
        branches.append(branch)
        if len(leaves) > 1:
            rng.shuffle(leaves)
            cut = rng.randint(1, len(leaves) - 1)
            stack.append((branch, sorted(leaves[:cut])))
            stack.append((branch, sorted(leaves[cut:])))
    return branches


def place_events(rng, branches, genome_length, nb_snps, nb_indels, nb_genes):
    """Spreads SNPs, indels and gene gains over the branches in proportion to their length."""
    weights = [b.length for b in branches]
    for _ in range(nb_snps):
        b = rng.choices(branches, weights)[0]
        b.events.append((rng.randrange(genome_length), "snp", rng.randrange(1, 4)))
    for _ in range(nb_indels):
        b = rng.choices(branches, weights)[0]
        pos = rng.randrange(genome_length)
        if rng.random() < 0.5:
            b.events.append((pos, "del", rng.randint(1, 10)))
        else:
            b.events.append((pos, "ins", random_dna(rng, rng.randint(1, 10))))
    # Genes are gained below the root so that they are accessory, not core.
    inner = [b for b in branches if b.parent is not None] or branches
    for g in range(nb_genes):
        rng.choice(inner).genes.append(g)


def strain_genome(root, lineage, gene_seqs, gene_loci, lost_genes):
    """Applies the events of the branches from the root to the strain, then inserts its genes."""
    events = {}
    for branch in lineage:                      # root first: later branches override
        for pos, kind, payload in branch.events:
            events[pos] = (kind, payload)
    inserts = {}
    for branch in lineage:
        for g in branch.genes:
            if g not in lost_genes:
                inserts.setdefault(gene_loci[g], []).append(gene_seqs[g])
    pieces, cursor = [], 0
    for pos in sorted(set(events) | set(inserts)):
        if pos < cursor:
            continue                            # swallowed by an earlier deletion
        pieces.append(root[cursor:pos])
        cursor = pos
        for seq in inserts.get(pos, []):
            pieces.append(seq)
        if pos in events:
            kind, payload = events[pos]
            if kind == "snp":
                pieces.append("ACGT"[("ACGT".index(root[pos]) + payload) % 4])
                cursor = pos + 1
            elif kind == "del":
                cursor = pos + payload
            else:
                pieces.append(payload)
    pieces.append(root[cursor:])
    return "".join(pieces)


def split_contigs(rng, genome, nb_contigs):
    cuts = sorted(rng.sample(range(1, len(genome)), min(nb_contigs - 1, len(genome) - 1)))
    bounds = [0] + cuts + [len(genome)]
    contigs = [genome[a:b] for a, b in zip(bounds, bounds[1:])]
    return [reverse_complement(c) if rng.random() < 0.5 else c for c in contigs]


def write_fasta(path, name, contigs, compress):
    opener = gzip.open if compress else open
    with opener(path, "wt") as f:
        for i, contig in enumerate(contigs):
            f.write(">%s_contig_%d length=%d\n" % (name, i + 1, len(contig)))
            for j in range(0, len(contig), 80):
                f.write(contig[j:j + 80] + "\n")


def generate(out, nb_strains, length, seed, nb_snps, nb_indels, nb_genes, nb_contigs, compress):
    rng = random.Random(seed)
    os.makedirs(out, exist_ok=True)
    root = random_dna(rng, length)
    branches = random_tree(rng, nb_strains)
    place_events(rng, branches, length, nb_snps, nb_indels, nb_genes)
    gene_seqs = [random_dna(rng, rng.randint(500, 3000)) for _ in range(nb_genes)]
    gene_loci = [rng.randrange(length) for _ in range(nb_genes)]
    causal = nb_genes and rng.randrange(nb_genes)
    lineage_of = {}
    for b in branches:
        if len(b.leaves) == 1:
            path, node = [], b
            while node is not None:
                path.append(node)
                node = node.parent
            lineage_of[b.leaves[0]] = path[::-1]
    rows = []
    for s in range(nb_strains):
        lost = {g for g in range(nb_genes) if rng.random() < 0.05}
        genome = strain_genome(root, lineage_of[s], gene_seqs, gene_loci, lost)
        name = "strain_%d" % s
        path = os.path.join(out, name + (".fa.gz" if compress else ".fa"))
        write_fasta(path, name, split_contigs(rng, genome, rng.randint(max(1, nb_contigs // 2), nb_contigs)), compress)
        has_causal = nb_genes > 0 and any(causal in b.genes for b in lineage_of[s]) and causal not in lost
        pheno = int(has_causal) if rng.random() < 0.9 else int(not has_causal)
        rows.append((name, pheno, os.path.abspath(path)))
    with open(os.path.join(out, "strains.txt"), "w") as f:
        f.write("ID\tPhenotype\tPath\n")
        for name, pheno, path in rows:
            f.write("%s\t%d\t%s\n" % (name, pheno, path))
    return rows


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--out", required=True, help="folder to write the strain files and strains.txt into")
    p.add_argument("--strains", type=int, default=100, help="number of strains (default 100)")
    p.add_argument("--length", type=int, default=2000000, help="core genome length in bases (default 2000000)")
    p.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    p.add_argument("--snps", type=int, default=None, help="SNP events over the tree (default length/50)")
    p.add_argument("--indels", type=int, default=None, help="small indel events over the tree (default length/1000)")
    p.add_argument("--genes", type=int, default=None, help="accessory genes (default length/10000)")
    p.add_argument("--contigs", type=int, default=60, help="most contigs per strain (default 60)")
    p.add_argument("--gzip", action="store_true", help="write gzip-compressed FASTA")
    a = p.parse_args()
    generate(a.out, a.strains, a.length, a.seed,
             a.length // 50 if a.snps is None else a.snps,
             a.length // 1000 if a.indels is None else a.indels,
             a.length // 10000 if a.genes is None else a.genes,
             a.contigs, a.gzip)


if __name__ == "__main__":
    main()
