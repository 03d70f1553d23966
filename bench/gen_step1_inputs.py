#!/usr/bin/env python3
"""Generates the Step-1 files that Step 2 reads, directly, for benchmarks of the association test.

The strains hang on a random binary tree. Every pattern is a clade of that tree (the strains below
one branch) with a few strains flipped, so the patterns carry population structure; patterns are
re-coded so that 1 marks the less frequent value, kept distinct and numbered in lexicographic
order, as Step 1 numbers them (the all-zero pattern of the core unitigs is pattern 0). Each
pattern stands for 1 to 20 unitigs. The phenotype is continuous: a lineage effect, a causal
pattern and noise. Everything is drawn from one seeded generator.

Usage: gen_step1_inputs.py --out DIR [--strains N] [--patterns P] [--seed S] [--na K]
Writes DIR/bugwas_input.id_phenotype, DIR/bugwas_input.unique_rows.binary and
DIR/gemma_input.pattern_to_nb_of_unitigs.binary (K strains get the phenotype NA).
"""
import argparse
import os
import random


def clades_of_random_tree(n, rng):
    """The leaf sets below every branch of a random binary tree over n leaves."""
    clades = []
    order = list(range(n))
    rng.shuffle(order)
    stack = [order]
    while stack:
        members = stack.pop()
        clades.append(members)
        if len(members) > 1:
            cut = rng.randint(1, len(members) - 1)
            stack += [members[:cut], members[cut:]]
    return clades[1:]  # the root's clade is every strain


def generate(n, n_patterns, rng):
    clades = clades_of_random_tree(n, rng)
    zero = bytes(n)
    patterns = {zero}
    while len(patterns) < n_patterns:
        row = bytearray(n)
        for i in rng.choice(clades):
            row[i] = 1
        for _ in range(rng.choice((0, 0, 1, 2, 3))):
            i = rng.randrange(n)
            row[i] ^= 1
        if 2 * sum(row) > n:  # 1 marks the less frequent value
            row = bytearray(1 - v for v in row)
        patterns.add(bytes(row))
    return sorted(patterns), clades


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--strains", type=int, default=100)
    parser.add_argument("--patterns", type=int, default=50000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--na", type=int, default=0, help="number of strains with phenotype NA")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    n = args.strains
    patterns, clades = generate(n, args.patterns, rng)

    lineage = set(max(clades, key=lambda c: min(len(c), n - len(c))))
    causal = patterns[rng.randrange(1, len(patterns))]
    na = set(rng.sample(range(n), args.na))
    ids = ["strain_%d" % i for i in range(n)]

    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "bugwas_input.id_phenotype"), "w") as f:
        f.write("ID\tpheno\n")
        for i, sid in enumerate(ids):
            value = 0.8 * (i in lineage) + 1.5 * causal[i] + rng.gauss(0, 0.5)
            f.write("%s\t%s\n" % (sid, "NA" if i in na else "%.6f" % value))
    with open(os.path.join(args.out, "bugwas_input.unique_rows.binary"), "w") as f:
        f.write("ps" + "".join(" " + sid for sid in ids) + "\n")
        for p, row in enumerate(patterns):
            f.write("%d %s\n" % (p, " ".join("01"[v] for v in row)))
    with open(os.path.join(args.out, "gemma_input.pattern_to_nb_of_unitigs.binary"), "w") as f:
        for p in range(len(patterns)):
            f.write("%d %d\n" % (p, min(20, int(rng.expovariate(0.4)) + 1)))


if __name__ == "__main__":
    main()
