#!/usr/bin/env python3
"""Generates the bundled example strain set from a fixed seed (Python standard library only).

The simulated population:
  * a coalescent tree of all strains; SNPs of the core genome fall on its branches, a few of them
    twice (homoplasy), so the strains carry a clonal population structure;
  * accessory genes, each gained on one branch of the tree and lost again in a few of its strains;
  * one causal accessory gene, spread across the tree by horizontal transfer (its carriers do not
    follow the tree), and one causal SNP in a core gene, also homoplastic;
  * a binary phenotype: 1 when a strain carries the causal gene or the causal SNP allele, then a
    few phenotypes flipped at random (noise), and a few strains with phenotype NA;
  * every genome cut into contigs at random points, some contigs reverse-complemented, written as
    multi-FASTA, most files gzip-compressed;
  * a nucleotide and a protein annotation database whose headers carry TOVRIN tags (general,
    specific and product) for the causal gene, the SNP's host gene and some other genes, plus a
    few entries that occur in no strain.

Run without arguments it rewrites the example next to this script (strains.txt, tree.newick,
annotations/, strains/). The tests import `generate` to make smaller sets of the same kind.
"""
import argparse
import gzip
import os
import random

BASES = "ACGT"
COMPLEMENT = str.maketrans("ACGTacgt", "TGCAtgca")
CODON_TABLE = dict(zip(
    [a + b + c for a in "TCAG" for b in "TCAG" for c in "TCAG"],
    "FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"))
STOP_CODONS = [c for c, aa in CODON_TABLE.items() if aa == "*"]
SENSE_CODONS = [c for c, aa in CODON_TABLE.items() if aa != "*"]
# No SNP, contig end or insertion site comes this close to a causal feature, so that every
# k-mer over the causal SNP and every k-mer of the causal gene's junctions (k < 64) stays whole.
CLEARANCE = 64

# Accessory and core genes of the simulation: (specific tag, general tag, product, kind).
# kind: "causal" (the causal accessory gene), "snp_host" (core gene holding the causal SNP),
# "core" (annotated core gene) or "accessory".
GENES = [
    ("resX", "Drug resistance", "multidrug efflux pump", "causal"),
    ("gyrT", "DNA topology", "DNA topoisomerase subunit", "snp_host"),
    ("rplZ", "Ribosomal protein", "50S ribosomal protein", "core"),
    ("metQ", "Amino acid metabolism", "methionine transporter", "core"),
    ("mobA", "Mobile element", "relaxase", "accessory"),
    ("phgT", "Phage protein", "tail fibre protein", "accessory"),
    ("cpsK", "Capsule synthesis", "glycosyltransferase", "accessory"),
    ("arsB", "Metal resistance", "arsenite efflux protein", "accessory"),
]
# Database entries that occur in no strain (a real database is mostly such entries).
DECOYS = [
    ("vanZ", "Drug resistance", "teicoplanin resistance protein"),
    ("hlyA", "Toxin", "haemolysin"),
]

EXAMPLE = dict(seed=20240611, n_strains=44, n_na=4, core_length=160000, n_extra_accessory=14,
               snp_density=0.008, causal_gene_fraction=0.3, causal_snp_fraction=0.3,
               noise_flips=2, plain_files=8, contigs=(3, 8))


def revcomp(seq):
    return seq.translate(COMPLEMENT)[::-1]


def translate(orf):
    return "".join(CODON_TABLE[orf[i:i + 3]] for i in range(0, len(orf) - 2, 3)).rstrip("*")


def random_dna(rng, length):
    return "".join(rng.choice(BASES) for _ in range(length))


def random_orf(rng, n_codons):
    return "ATG" + "".join(rng.choice(SENSE_CODONS) for _ in range(n_codons)) + rng.choice(STOP_CODONS)


class Node:
    def __init__(self, name=None, height=0.0, children=()):
        self.name, self.height, self.children, self.length = name, height, list(children), 0.0

    def tips(self):
        if not self.children:
            return [self.name]
        return [t for c in self.children for t in c.tips()]

    def pruned(self, keep):
        """(Newick text without this node's branch length, branch length) of the subtree restricted
        to the tips in keep, or None when it keeps none; a node left with one child gives way to
        it, the child's branch taking over the node's length."""
        if not self.children:
            return (self.name, self.length) if self.name in keep else None
        kept = [p for p in (c.pruned(keep) for c in self.children) if p is not None]
        if len(kept) == 1:
            return kept[0][0], kept[0][1] + self.length
        if not kept:
            return None
        return "(%s)" % ",".join("%s:%.6g" % p for p in kept), self.length


def coalescent_tree(rng, names):
    """Kingman coalescent over the names; returns the root and all branches (nodes but the root)."""
    lineages = [Node(n) for n in names]
    branches, height = list(lineages), 0.0
    while len(lineages) > 1:
        k = len(lineages)
        height += rng.expovariate(k * (k - 1) / 2.0)
        a, b = rng.sample(range(k), 2)
        pair = [lineages[a], lineages[b]]
        for child in pair:
            child.length = height - child.height
        parent = Node(height=height, children=pair)
        lineages = [x for i, x in enumerate(lineages) if i not in (a, b)] + [parent]
        branches.append(parent)
    root = lineages[0]
    branches.remove(root)
    return root, branches


def pick_branch(rng, branches, cumulative):
    """A branch chosen with probability proportional to its length."""
    x = rng.random() * cumulative[-1]
    lo, hi = 0, len(cumulative) - 1
    while lo < hi:
        mid = (lo + hi) // 2
        if cumulative[mid] < x:
            lo = mid + 1
        else:
            hi = mid
    return branches[lo]


def far_from(pos, taken):
    return all(abs(pos - t) > CLEARANCE for t in taken)


def generate(out_dir, path_prefix, seed, n_strains, n_na, core_length, n_extra_accessory,
             snp_density, causal_gene_fraction, causal_snp_fraction, noise_flips, plain_files,
             contigs):
    """Writes strains.txt, tree.newick, annotations/ and strains/ into out_dir.

    path_prefix is written before "strains/<file>" in the strains file (for the bundled example
    "sample_example/", so that the file works from the repository root).
    Returns the truth of the simulation: the causal gene, the causal SNP, carriers, phenotypes.
    """
    rng = random.Random(seed)
    ids = ["strain%02d" % (i + 1) for i in range(n_strains)]
    root, branches = coalescent_tree(rng, ids)
    cumulative, total = [], 0.0
    for b in branches:
        total += b.length
        cumulative.append(total)
    tips_of = {id(b): b.tips() for b in branches}

    # Core genome with three annotated core genes, the first of them holding the causal SNP.
    core = list(random_dna(rng, core_length))
    core_genes = {}
    for spec, _, _, kind in GENES:
        if kind in ("snp_host", "core"):
            orf = random_orf(rng, rng.randint(250, 450))
            start = int(core_length * (0.15 + 0.3 * len(core_genes)))
            core[start:start + len(orf)] = orf
            core_genes[spec] = (start, orf)
    core = "".join(core)
    host_start, host_orf = core_genes["gyrT"]
    snp_pos = host_start + 3 * (len(host_orf) // 6) + 1  # middle base of a codon in mid-gene
    ref = core[snp_pos]
    alt = rng.choice([b for b in BASES if b != ref])

    # Accessory genes and their insertion sites in the core (far from each other and the SNP).
    accessory = []  # (tags or None, sequence, site, carriers)
    sites = [snp_pos]
    for spec, general, product, kind in GENES:
        if kind in ("causal", "accessory"):
            accessory.append([(spec, general, product, kind), random_orf(rng, rng.randint(200, 500))])
    for _ in range(n_extra_accessory):
        accessory.append([None, random_orf(rng, rng.randint(150, 500))])
    in_core_gene = [(start - CLEARANCE, start + len(orf) + CLEARANCE) for start, orf in core_genes.values()]
    for gene in accessory:
        while True:
            site = rng.randrange(CLEARANCE, core_length - CLEARANCE)
            if far_from(site, sites) and all(not (lo <= site <= hi) for lo, hi in in_core_gene):
                break
        sites.append(site)
        gene.append(site)

    na_ids = sorted(rng.sample(ids, n_na))
    analysed = [s for s in ids if s not in na_ids]
    for gene in accessory:
        if gene[0] is not None and gene[0][3] == "causal":
            n = round(causal_gene_fraction * len(analysed))
            carriers = set(rng.sample(analysed, n)) | set(s for s in na_ids if rng.random() < 0.5)
        else:
            clade = tips_of[id(rng.choice(branches))]
            carriers = set(s for s in clade if rng.random() > 0.1)
        gene.append(carriers)
    causal = next(g for g in accessory if g[0] is not None and g[0][3] == "causal")
    n = round(causal_snp_fraction * len(analysed))
    snp_carriers = set(rng.sample(analysed, n)) | set(s for s in na_ids if rng.random() < 0.25)

    # SNPs along the tree; about one in twenty falls on a second branch too.
    keep_clear = [snp_pos] + [g[2] for g in accessory if g is causal]
    n_snps = int(snp_density * core_length)
    used = set()
    strain_snps = {s: [] for s in ids}
    for _ in range(n_snps):
        while True:
            pos = rng.randrange(core_length)
            if pos not in used and far_from(pos, keep_clear):
                break
        used.add(pos)
        base = rng.choice([b for b in BASES if b != core[pos]])
        owners = set(tips_of[id(pick_branch(rng, branches, cumulative))])
        if rng.random() < 0.05:
            owners |= set(tips_of[id(pick_branch(rng, branches, cumulative))])
        for s in sorted(owners):
            strain_snps[s].append((pos, base))
    for s in snp_carriers:
        strain_snps[s].append((snp_pos, alt))

    # Phenotypes: the causal gene or the causal SNP allele gives 1; a few flipped as noise.
    phenotype = {s: int(s in causal[3] or s in snp_carriers) for s in analysed}
    for s in rng.sample(analysed, noise_flips):
        phenotype[s] = 1 - phenotype[s]

    os.makedirs(os.path.join(out_dir, "strains"), exist_ok=True)
    os.makedirs(os.path.join(out_dir, "annotations"), exist_ok=True)
    for name in os.listdir(os.path.join(out_dir, "strains")):
        if name.endswith(".fa") or name.endswith(".fa.gz"):
            os.remove(os.path.join(out_dir, "strains", name))
    plain = set(rng.sample(ids, plain_files))
    rows = []
    for s in ids:
        seq = list(core)
        for pos, base in strain_snps[s]:
            seq[pos] = base
        pieces, last, forbidden = [], 0, []
        for tags, gene_seq, site, carriers in sorted(accessory, key=lambda g: g[2]):
            pieces.append("".join(seq[last:site]))
            if s in carriers:
                start = sum(len(p) for p in pieces)
                pieces.append(gene_seq)
                if tags is not None and tags[3] == "causal":
                    forbidden.append((start - CLEARANCE, start + len(gene_seq) + CLEARANCE))
            last = site
        pieces.append("".join(seq[last:]))
        genome = "".join(pieces)
        offset = snp_pos + sum(len(g[1]) for g in accessory if g[2] < snp_pos and s in g[3])
        forbidden.append((offset - CLEARANCE, offset + CLEARANCE))
        records = split_into_contigs(rng, s, genome, rng.randint(*contigs), forbidden)
        file_name = s + (".fa" if s in plain else ".fa.gz")
        write_fasta(os.path.join(out_dir, "strains", file_name), records, gz=s not in plain)
        rows.append((s, "NA" if s in na_ids else str(phenotype[s]), path_prefix + "strains/" + file_name))

    with open(os.path.join(out_dir, "strains.txt"), "w") as f:
        f.write("ID\tPhenotype\tPath\n")
        for row in rows:
            f.write("\t".join(row) + "\n")
    with open(os.path.join(out_dir, "tree.newick"), "w") as f:
        # the tree of the analysed strains: the NA strains are left out of the association test
        f.write(root.pruned(set(analysed))[0] + ";\n")
    write_databases(rng, out_dir, accessory, core_genes)

    return {
        "ids": ids, "na_ids": na_ids, "analysed": analysed, "phenotype": phenotype,
        "causal_gene": {"specific": causal[0][0], "general": causal[0][1], "sequence": causal[1],
                        "site": causal[2], "carriers": sorted(causal[3])},
        "causal_snp": {"position": snp_pos, "ref": ref, "alt": alt, "host": "gyrT",
                       "carriers": sorted(snp_carriers),
                       # core text around the SNP on each allele: every k-mer over it (k < 64)
                       "windows": [core[snp_pos - CLEARANCE + 1:snp_pos] + b +
                                   core[snp_pos + 1:snp_pos + CLEARANCE] for b in (ref, alt)]},
        "strains_file": os.path.join(out_dir, "strains.txt"),
        "newick": os.path.join(out_dir, "tree.newick"),
        "nucleotide_db": os.path.join(out_dir, "annotations", "nucleotide_db.fa"),
        "protein_db": os.path.join(out_dir, "annotations", "protein_db.fa"),
    }


def split_into_contigs(rng, strain, genome, n_contigs, forbidden):
    """Cuts a genome at random points outside the forbidden intervals; some contigs reversed."""
    cuts = set()
    while len(cuts) < n_contigs - 1:
        c = rng.randrange(1000, len(genome) - 1000)
        if all(not (lo <= c <= hi) for lo, hi in forbidden):
            cuts.add(c)
    bounds = [0] + sorted(cuts) + [len(genome)]
    records = []
    for i in range(n_contigs):
        seq = genome[bounds[i]:bounds[i + 1]]
        if rng.random() < 0.5:
            seq = revcomp(seq)
        records.append(("%s_contig%d length=%d" % (strain, i + 1, len(seq)), seq))
    return records


def fasta_text(records, width=70):
    lines = []
    for header, seq in records:
        lines.append(">" + header)
        lines.extend(seq[i:i + width] for i in range(0, len(seq), width))
    return "\n".join(lines) + "\n"


def write_fasta(path, records, gz=False):
    data = fasta_text(records).encode()
    if gz:
        # mtime 0 and no file name in the header: the same content gives the same bytes
        with open(path, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0) as f:
            f.write(data)
    else:
        with open(path, "wb") as f:
            f.write(data)


def header(serial, spec, general, product, spaced=False):
    eq = " = " if spaced else "="
    return ("SYN%04d %s TOVRIN_general_tag%s%s;TOVRIN_specific_tag=%s;TOVRIN_product_tag=%s;"
            % (serial, spec, eq, general, spec, product))


def write_databases(rng, out_dir, accessory, core_genes):
    """The nucleotide database holds every tagged gene and the decoys; the protein database the
    translations of the causal gene, the SNP's host gene, two others and one decoy."""
    genes = {}
    for tags, seq, _, _ in accessory:
        if tags is not None:
            genes[tags[0]] = seq
    for spec, (_, orf) in core_genes.items():
        genes[spec] = orf
    for spec, _, _ in DECOYS:
        genes[spec] = random_orf(rng, rng.randint(200, 400))
    entries = [(spec, general, product) for spec, general, product, _ in GENES] + DECOYS
    nucleotide, protein = [], []
    for serial, (spec, general, product) in enumerate(entries, 1):
        # one header written with blanks around '=', as users often do
        nucleotide.append((header(serial, spec, general, product, spaced=spec == "mobA"), genes[spec]))
        if spec in ("resX", "gyrT", "mobA", "rplZ", "hlyA"):
            protein.append((header(serial, spec, general, product), translate(genes[spec])))
    with open(os.path.join(out_dir, "annotations", "nucleotide_db.fa"), "w") as f:
        f.write(fasta_text(nucleotide, width=60))
    with open(os.path.join(out_dir, "annotations", "protein_db.fa"), "w") as f:
        f.write(fasta_text(protein, width=60))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", default=here, help="folder to write into (default: this folder)")
    args = parser.parse_args()
    truth = generate(args.out, "sample_example/", **EXAMPLE)
    gene, snp = truth["causal_gene"], truth["causal_snp"]
    print("%d strains (%d with phenotype NA) written to %s" % (len(truth["ids"]), len(truth["na_ids"]), args.out))
    print("causal gene %s (%s): %d bp, in %d strains" % (gene["specific"], gene["general"],
                                                          len(gene["sequence"]), len(gene["carriers"])))
    print("causal SNP %s>%s in %s, core position %d, in %d strains" % (
        snp["ref"], snp["alt"], snp["host"], snp["position"] + 1, len(snp["carriers"])))


if __name__ == "__main__":
    main()
