#!/usr/bin/env python3
"""Times the association test's R script on generated Step-1 inputs, stage by stage.

Generates DIR/step1 with gen_step1_inputs.py (unless it exists), runs TOVRIN.R in DIR/step2 as
Step 2 runs it, timestamps every stage line, and prints wall time, peak memory (largest process:
R or GEMMA) and the share of each stage, GEMMA's test among them.

Usage: step2_bench.py --dir DIR [--strains N] [--patterns P] [--na K] [--tree] [--lib TOVRIN_lib]
                      [--gemma PATH]
"""
import argparse
import os
import random
import resource
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def random_newick(ids, rng):
    nodes = list(ids)
    while len(nodes) > 1:
        a = nodes.pop(rng.randrange(len(nodes)))
        b = nodes.pop(rng.randrange(len(nodes)))
        nodes.append("(%s:%.3f,%s:%.3f)" % (a, rng.random(), b, rng.random()))
    return nodes[0] + ";"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--dir", required=True)
    parser.add_argument("--strains", type=int, default=100)
    parser.add_argument("--patterns", type=int, default=50000)
    parser.add_argument("--na", type=int, default=0)
    parser.add_argument("--tree", action="store_true", help="also run the lineage-effect analysis")
    parser.add_argument("--lib", default=os.path.join(HERE, "..", "TOVRIN_lib"))
    parser.add_argument("--gemma", default=shutil.which("gemma"))
    args = parser.parse_args()

    step1 = os.path.abspath(os.path.join(args.dir, "step1"))
    if not os.path.exists(os.path.join(step1, "bugwas_input.unique_rows.binary")):
        subprocess.run([sys.executable, os.path.join(HERE, "gen_step1_inputs.py"), "--out", step1,
                        "--strains", str(args.strains), "--patterns", str(args.patterns), "--na", str(args.na)],
                       check=True)
    step2 = os.path.join(args.dir, "step2")
    shutil.rmtree(step2, ignore_errors=True)
    os.makedirs(os.path.join(step2, "tmp"))
    lib = os.path.abspath(args.lib) + "/"
    command = ["Rscript", "--vanilla", lib + "/TOVRIN.R", lib, step1, step1 + "/bugwas_input.id_phenotype",
               "bugwas_out", args.gemma, "0.01"]
    if args.tree:
        with open(os.path.join(step1, "bugwas_input.id_phenotype")) as f:
            ids = [line.split("\t")[0] for line in f.read().splitlines()[1:]]
        tree = os.path.abspath(os.path.join(args.dir, "tree.nwk"))
        with open(tree, "w") as f:
            f.write(random_newick(ids, random.Random(1)) + "\n")
        command.append(tree)

    start = time.monotonic()
    stages, opened = [], {}
    child = subprocess.Popen(command, cwd=step2, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in child.stdout:
        now = time.monotonic() - start
        line = line.rstrip("\n")
        if line.startswith("[") and line.endswith("...]"):
            opened[line[1:-4]] = now
        elif line.endswith("...] - Done!"):
            name = line[1:-len("...] - Done!")]
            stages.append((name, now - opened.pop(name)))
        else:
            print("  | " + line)
    status = child.wait()
    wall = time.monotonic() - start
    peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0
    if status != 0:
        sys.exit("TOVRIN.R ended with status %d" % status)

    with open(os.path.join(step1, "gemma_input.pattern_to_nb_of_unitigs.binary")) as f:
        n_patterns = sum(1 for _ in f)
    print("strains %d, patterns %d%s" % (args.strains, n_patterns, ", with tree" if args.tree else ""))
    print("wall %.2f s, peak memory %.0f MB (largest process)" % (wall, peak_mb))
    for name, seconds in stages:
        print("  %-40s %7.2f s  %5.1f %%" % (name, seconds, 100.0 * seconds / wall))
    gemma = sum(s for n, s in stages if n == "Running GEMMA")
    print("GEMMA's test: %.2f s (%.1f %%); the script's own work (R start-up included): %.2f s"
          % (gemma, 100.0 * gemma / wall, wall - gemma))


if __name__ == "__main__":
    main()
