#!/bin/sh
# Adds the npm-installed web libraries to the assembled support folder.
#   copy_web_libs.sh <source dir> <dest lib dir>
# The pages' libraries (graph drawing, its fast layout, the tables) go into <dest lib dir>, which
# every report copies beside its pages; the page renderer's browser driver goes into the support
# folder's own node_modules, next to render_graph.js, so the support folder works wherever it lies.
set -eu
src="$1"
lib="$2"
modules="$src/node_modules"
if [ ! -d "$modules" ]; then
  echo "copy_web_libs.sh: $modules is missing; run 'npm ci' in $src (scripts/setup.sh does it)" >&2
  exit 1
fi

copy() {  # copy <file under node_modules> <name in lib>
  if [ ! -f "$modules/$1" ]; then
    echo "copy_web_libs.sh: $modules/$1 is missing; run 'npm ci' in $src" >&2
    exit 1
  fi
  cp "$modules/$1" "$lib/$2"
}

mkdir -p "$lib/licenses"
copy cytoscape/dist/cytoscape.min.js cytoscape.min.js
copy layout-base/layout-base.js layout-base.js
copy cose-base/cose-base.js cose-base.js
copy cytoscape-fcose/cytoscape-fcose.js cytoscape-fcose.js
copy tabulator-tables/dist/js/tabulator.min.js tabulator.min.js
copy tabulator-tables/dist/css/tabulator_simple.min.css tabulator.min.css
for p in cytoscape layout-base cose-base cytoscape-fcose tabulator-tables; do
  copy "$p/LICENSE" "licenses/$p.LICENSE"
done

support="$(dirname "$lib")"
rm -rf "$support/node_modules"
mkdir -p "$support/node_modules"
if [ ! -d "$modules/playwright-core" ]; then
  echo "copy_web_libs.sh: $modules/playwright-core is missing; run 'npm ci' in $src" >&2
  exit 1
fi
cp -a "$modules/playwright-core" "$support/node_modules/"
