#!/usr/bin/env bash
# Runs the whole pipeline on the bundled example (sample_example/) into output_example/ and
# says where the report is. Called by `make example` after the build; runs from the repository root.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${BUILD_DIR:-build}"
OUT=output_example
EXAMPLE=sample_example

if [ ! -x "$BUILD_DIR/TOVRIN" ]; then
  echo "[example] $BUILD_DIR/TOVRIN is missing: build it first with 'make build'" >&2
  exit 1
fi
if [ -e "$OUT" ]; then
  echo "[example] removing the output of the previous example run: $OUT/"
  rm -rf -- "$OUT"
fi

# -SFF q0.05 reports the patterns with a q-value of at most 0.05; the default (the first 100
# patterns) would take in most of this small example's few hundred patterns.
echo "[example] running TOVRIN on $EXAMPLE/ into $OUT/"
start=$(date +%s)
"$BUILD_DIR/TOVRIN" \
  -strains "$EXAMPLE/strains.txt" \
  -newick "$EXAMPLE/tree.newick" \
  -nc-db "$EXAMPLE/annotations/nucleotide_db.fa" \
  -pt-db "$EXAMPLE/annotations/protein_db.fa" \
  -output "$OUT" \
  -SFF q0.05 \
  -nb-cores 8
end=$(date +%s)

echo
echo "[example] finished in $((end - start)) s. Open the report in a web browser:"
echo "  $(pwd)/$OUT/visualisations/index.html"
