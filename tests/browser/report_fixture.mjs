// Builds a small report (index page and component pages) from the support folder's templates,
// filling every placeholder with texts in exactly the forms the pipeline writes, so that the
// pages, their scripts and the renderer can be checked in a browser without running the pipeline.
import fs from 'node:fs';
import path from 'node:path';

// printf "%e": six digits after the point, an exponent of at least two digits.
export function sci(x) {
  return x.toExponential(6).replace(/e([+-])(\d)$/, 'e$10$2');
}

// The default stream form of a double: up to six significant digits, like printf "%g".
export function shortNumber(x) {
  if (x === 0) return '0';
  const exp = Math.floor(Math.log10(Math.abs(x)));
  if (exp < -4 || exp >= 6) {
    const [m, e] = x.toExponential(5).split('e');
    const mantissa = m.includes('.') ? m.replace(/0+$/, '').replace(/\.$/, '') : m;
    const n = Number(e);
    return `${mantissa}e${n < 0 ? '-' : '+'}${String(Math.abs(n)).padStart(2, '0')}`;
  }
  const fixed = x.toPrecision(6);
  return fixed.includes('.') ? fixed.replace(/0+$/, '').replace(/\.$/, '') : fixed;
}

// The hits of one component gathered by annotation name, with the page texts built from them.
export class AnnotationRecord {
  constructor() {
    this.names = [];
    this.info = new Map();   // annotation id -> {nodes: Set, evalue, tags}
    this.extraTags = new Set();
    this.nodeAnnotations = new Map();   // node id -> Map(annotation id -> evalue)
  }

  add(name, nodeId, evalue, tags) {
    let id = this.names.indexOf(name);
    if (id < 0) { id = this.names.length; this.names.push(name); }
    if (!this.info.has(id)) this.info.set(id, { nodes: new Set(), evalue: Number.MAX_VALUE, tags: {} });
    const info = this.info.get(id);
    info.nodes.add(nodeId);
    if (evalue < info.evalue) info.evalue = evalue;
    if (tags) info.tags = tags;
    if (!this.nodeAnnotations.has(nodeId)) this.nodeAnnotations.set(nodeId, new Map());
    const own = this.nodeAnnotations.get(nodeId);
    if (!own.has(id) || evalue < own.get(id)) own.set(id, evalue);
    if (tags) for (const key of Object.keys(tags)) if (key !== 'general' && key !== 'specific') this.extraTags.add(key);
  }

  ids() { return [...this.info.keys()].sort((a, b) => a - b); }
  tags() { return [...this.extraTags].sort(); }
  nodesOf(id) { return [...this.info.get(id).nodes].sort((a, b) => a - b); }
  register(nodeId) { if (!this.nodeAnnotations.has(nodeId)) this.nodeAnnotations.set(nodeId, new Map()); }

  sqlForIndex() {
    if (this.names.length === 0) return '#@#-322No annotations found#@#-322 ';
    return this.ids().map((id) => `#@#-322${this.names[id]}#@#-322 `).join('');
  }
  hotForIndex() {
    return '[' + this.ids().map((id) => `['${this.names[id]}', ${this.info.get(id).nodes.size}, ${sci(this.info.get(id).evalue)}], `).join('') + ']';
  }
  namesAsJS() { return '[' + this.names.map((n) => `'${n}', `).join('') + ']'; }
  annotationInfoJS() {
    return '[' + this.ids().map((id) => {
      const info = this.info.get(id);
      const extra = this.tags().map((t) => `'${info.tags[t] === undefined ? '' : info.tags[t]}', `).join('');
      return `[${id}, ${info.nodes.size}, ${sci(info.evalue)}, ${extra}], `;
    }).join('') + ']';
  }
  nodeAnnotationsJS() {
    const nodes = [...this.nodeAnnotations.keys()].sort((a, b) => a - b);
    return '{' + nodes.map((n) => {
      const own = this.nodeAnnotations.get(n);
      const ids = [...own.keys()].sort((a, b) => a - b);
      return `'n${n}': [` + ids.map((id) => `[${id}, ${sci(own.get(id))}], `).join('') + '], ';
    }).join('') + '}';
  }
  annotationNodesJS() {
    return '[' + this.ids().map((id) => '[' + this.nodesOf(id).map((n) => `'n${n}', `).join('') + '], ').join('') + ']';
  }
  extraTagsJS() { return '[' + this.tags().map((t) => `'${t}', `).join('') + ']'; }
  idsOfNode(nodeId) {
    this.register(nodeId);
    const ids = [...this.nodeAnnotations.get(nodeId).keys()].sort((a, b) => a - b);
    return '[' + ids.map((id) => `${id}, `).join('') + ']';
  }
  nameSet() { return new Set(this.names); }
}

function replaceAll(text, placeholder, value) {
  return text.split(placeholder).join(value);
}

// One node element of a component page.
function nodeElement(node, tmax, record, allStrains, threshold) {
  const stats = node.stats;
  const values = node.phenotypes || [];
  const u0 = values.filter((v) => v <= threshold).length;
  const u1 = values.length - u0;
  const total = values.length + (node.na || 0);
  const col = stats ? `${Math.trunc(stats.normalizedWeight * 255)},0,${Math.trunc((1 - stats.normalizedWeight) * 255)}` : '128,128,128';
  const size = sci(total / tmax * (400 - 50) + 50);
  const p = stats ? sci(stats.p) : 'NA';
  const q = stats ? sci(stats.q) : 'NA';
  const w = stats ? sci(stats.weight) : 'NA';
  const wald = stats ? stats.wald : 'NA';
  return `{data: {id: 'n${node.id}', name: '${node.seq}', sequenceLength: '${node.seq.length}', info: '${node.id}', `
    + `total: '${total}', annotations: ${record.idsOfNode(node.id)}, pheno0: '${u0}/${allStrains.s0}', `
    + `pheno1: '${u1}/${allStrains.s1}', NA: '${node.na || 0}/${allStrains.sNA}', significant: '${node.sig ? 'Yes' : 'No'}', `
    + `pValue: '${p}', qValue: '${q}', weight: '${w}', waldStatistic: '${wald}', background_color: rgbToHex(${col}), `
    + `width: ${size}, height: ${size}, transparency: ${node.sig ? '255' : '76'}}, style: {'background-color': rgbToHex(${col}), `
    + `'width': ${size}, 'height': ${size}${node.sig ? '' : ", 'background-opacity': 0.3"}}}, `;
}

function totalOf(node) { return (node.phenotypes || []).length + (node.na || 0); }

// Writes comp_<id>.html; returns the component's specific-annotation record.
export function writeComponentPage(libDir, componentsDir, comp, allStrains, threshold) {
  const record = new AnnotationRecord();
  for (const hit of comp.hits || []) record.add(hit.specific, hit.node, hit.evalue, hit.tags);
  const tmax = Math.max(...comp.nodes.map(totalOf));
  let elements = comp.nodes.map((n) => nodeElement(n, tmax, record, allStrains, threshold)).join('');
  for (const [id, a, b] of comp.edges) elements += `{data: {id: 'e${id}', source: 'n${a}', target: 'n${b}'}}, `;
  const weights = comp.nodes.filter((n) => n.stats).map((n) => n.stats.weight);
  let page = fs.readFileSync(path.join(libDir, 'cytoscape_template.html'), 'utf8');
  const fills = [
    ['<elementsTag>', elements],
    ['<allAnnotationsTag>', record.namesAsJS()],
    ['<componentAnnotationTag>', record.annotationInfoJS()],
    ['<node2AnnotationEvalueTag>', record.nodeAnnotationsJS()],
    ['<annotation2NodesParTag>', record.annotationNodesJS()],
    ['<extraTagsPar>', record.extraTagsJS()],
    ['<phenotypeThreshold>', threshold.toFixed(2)],
    ['<minEstimatedEffect>', weights.length ? Math.min(...weights).toFixed(2) : 'NA'],
    ['<maxEstimatedEffect>', weights.length ? Math.max(...weights).toFixed(2) : 'NA'],
  ];
  for (const [placeholder, value] of fills) page = replaceAll(page, placeholder, value);
  fs.writeFileSync(path.join(componentsDir, `comp_${comp.id}.html`), page);
  return record;
}

// Writes index.html from the components' general-tag records.
export function writeIndexPage(libDir, visualisationsDir, comps, { commandLine, version, statsHtml }) {
  const rowTemplate = fs.readFileSync(path.join(libDir, 'index_table_template.html'), 'utf8')
    .split('\n').filter((l) => l !== '').join('');
  const names = new Set(['No annotations found']);
  const objects = comps.map((comp) => {
    const general = new AnnotationRecord();
    for (const hit of comp.hits || []) general.add(hit.general, hit.node, hit.evalue, null);
    for (const n of general.nameSet()) names.add(n);
    const withStats = comp.nodes.filter((n) => n.stats);
    const minP = Math.min(...withStats.map((n) => n.stats.p));
    const minQ = Math.min(...withStats.map((n) => n.stats.q));
    let row = rowTemplate;
    for (const [placeholder, value] of [
      ['<nb_unitigs>', String(comp.nodes.length)],
      ['<nb_sig_unitigs>', String(comp.nodes.filter((n) => n.sig).length)],
      ['<id>', String(comp.id)],
      ['<p-value>', sci(minP)],
      ['<q-value>', sci(minQ)],
    ]) row = replaceAll(row, placeholder, value);
    return `{id: ${comp.id},\npvalue: ${shortNumber(minP)},\nqvalue: ${shortNumber(minQ)},\nannCat: '${general.sqlForIndex()}',\n`
      + `preview: '${row}',\nannHOT: ${general.hotForIndex()}}\n`;
  });
  const sortedNames = [...names].sort((a, b) => (Buffer.compare(Buffer.from(a), Buffer.from(b))));
  const nameText = '{' + sortedNames.map((n) => `'#@#-322${n}#@#-322' : '${n}', `).join('') + '}';
  let page = fs.readFileSync(path.join(libDir, 'index_template.html'), 'utf8');
  for (const [placeholder, value] of [
    ['<command_line>', commandLine],
    ['<previews>', '[' + objects.map((o) => o + ', ').join('') + ']'],
    ['<all_tags_in_all_components>', nameText],
    ['<version>', version],
    ['<stats_images_html>', statsHtml],
  ]) page = replaceAll(page, placeholder, value);
  fs.writeFileSync(path.join(visualisationsDir, 'index.html'), page);
}

export const RERUN_SENTENCE = 'Re-run TOVRIN with a newick tree file (-newick parameter) to view figures on lineage effect.';

function randomSequence(rng, length) {
  let s = '';
  for (let i = 0; i < length; i++) s += 'ACGT'[Math.floor(rng() * 4)];
  return s;
}

// A small deterministic pseudo-random generator, so that fixtures are the same on every run.
export function makeRng(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

// A chain of bubbles: the usual shape of a de Bruijn graph around variants. Node ids start at firstId.
export function bubbleChainComponent(id, nbNodes, firstId, rng) {
  const nodes = [];
  const edges = [];
  for (let i = 0; i < nbNodes; i++) {
    const nw = rng();
    const present = 1 + Math.floor(rng() * 9);
    const phenotypes = Array.from({ length: present }, () => (rng() < 0.5 ? 0 : 1));
    nodes.push({
      id: firstId + i,
      seq: randomSequence(rng, 31 + Math.floor(rng() * 60)),
      phenotypes,
      na: rng() < 0.2 ? 1 : 0,
      sig: rng() < 0.3,
      stats: rng() < 0.9 ? { p: rng() * 1e-3, q: rng() * 1e-2, weight: (nw - 0.5) * 4, normalizedWeight: nw, wald: (rng() * 20).toFixed(4) } : null,
    });
  }
  let edgeId = 1000 * (id + 1);
  for (let i = 1; i < nbNodes; i++) {
    edges.push([edgeId++, firstId + i, firstId + i - 1]);
    if (i >= 2 && i % 3 === 0) edges.push([edgeId++, firstId + i, firstId + i - 2]);
  }
  nodes[0].sig = true;
  if (!nodes[0].stats) nodes[0].stats = { p: 1e-9, q: 1e-7, weight: 1.5, normalizedWeight: 0.8, wald: '12.5' };
  return { id, nodes, edges, hits: [] };
}

export function copyDir(from, to) {
  fs.cpSync(from, to, { recursive: true });
}
