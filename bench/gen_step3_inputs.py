#!/usr/bin/env python3
"""Generates the Step-1 and Step-2 files that Step 3 reads, for timing the report step alone.

The unitig graph is made of N components of two unitigs joined by one edge (2i and 2i+1). The even
unitigs form pattern 0, the odd ones pattern 1; pattern 0 is the only one with statistics below the
threshold, so "-SFF q1 -nh 1" selects N significant unitigs and gives N components of two unitigs.

Usage: gen_step3_inputs.py --out DIR [--components N] [--seed S]
Then: TOVRIN -strains DIR/strains.txt -output DIR -skip2 -SFF q1 -nh 1 -no-preview
"""
import argparse
import os
import random


def archive_counter(values, na):
    return "%d 0 %s%d" % (len(values), "".join("%.17e " % v for v in values), na)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def generate(out, components, rng):
    nb_unitigs = 2 * components
    step1, step2 = os.path.join(out, "step1"), os.path.join(out, "step2")
    write(os.path.join(step1, "graph.nodes"),
          "".join("%d\t%s\n" % (u, "".join(rng.choice("ACGT") for _ in range(31 + u % 40)))
                  for u in range(nb_unitigs)))
    write(os.path.join(step1, "graph.edges.dbg"),
          "".join("%d\t%d\tFF\n%d\t%d\tRR\n" % (2 * c, 2 * c + 1, 2 * c + 1, 2 * c) for c in range(components)))
    write(os.path.join(step1, "bugwas_input.unique_rows_to_all_rows.binary"),
          "".join("%d " % u for u in range(0, nb_unitigs, 2)) + "\n" +
          "".join("%d " % u for u in range(1, nb_unitigs, 2)) + "\n")
    write(os.path.join(step1, "gemma_input.unitig_to_pattern.binary"),
          "".join("%d %d\n" % (u, u % 2) for u in range(nb_unitigs)))
    write(os.path.join(step1, "weight_correction"), "".join("%d\n" % (1 if u % 3 else -1) for u in range(nb_unitigs)))
    counters = [([float(rng.randint(0, 1)) for _ in range(rng.randint(1, 5))], rng.randint(0, 2))
                for _ in range(nb_unitigs)]
    write(os.path.join(step1, "unitigs2PhenoCounter"), "22 serialization::archive 18 0 0 %d 0 0 0 %s\n" % (
        nb_unitigs, " ".join(archive_counter(*c) for c in counters)))
    write(os.path.join(step1, "phenoCounter"),
          "22 serialization::archive 18 0 0 %s\n" % archive_counter([0.0, 1.0, 1.0, 0.0, 1.0], 1))
    write(os.path.join(step2, "patterns.txt"),
          "pattern p-value q-value weight wald_statistic\n0 1e-08 2e-06 0.9 5.5\n1 0.5 0.6 0.1 0.2\n")
    write(os.path.join(out, "strains.txt"), "ID\tPhenotype\tPath\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--components", type=int, default=20000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    generate(args.out, args.components, random.Random(args.seed))


if __name__ == "__main__":
    main()
