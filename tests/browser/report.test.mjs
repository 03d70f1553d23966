// A report written by TOVRIN itself, opened in headless Chromium: Step 3 runs (with -skip2) on
// hand-made Step-1 and Step-2 files and a small annotation database, renders the previews with the
// support folder's renderer, and the index page and every component page are checked against the
// run's own tables.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { makeRng } from './report_fixture.mjs';
import {
  TOVRIN_BIN, tempDir, removeDir, launchBrowser, openPage, pngSize, pixelCounts, tableColumn, clickNode,
} from './browser_support.mjs';

// Unitig graph: a chain of bubbles 0..24, a chain 25..34 and a pair 35-36 far from any significant unitig.
const NB_UNITIGS = 37;
const EDGES = [];
for (let u = 1; u <= 24; u++) EDGES.push([u - 1, u]);
for (let u = 2; u <= 24; u += 3) EDGES.push([u - 2, u]);
for (let u = 26; u <= 34; u++) EDGES.push([u - 1, u]);
EDGES.push([35, 36], [30, 30]);
// Patterns: 0 (unitigs 3 and 27) is the most significant and the only one selected with -SFF q1.
const PATTERN_OF = Array.from({ length: NB_UNITIGS }, (_, u) => (u === 3 || u === 27 ? 0 : 1 + (u % 3)));
const STATS = [[0, '1e-08', '2e-06', '0.9', '5.5'], [2, '0.001', '0.01', '-0.4', '-2.1'],
  [1, '0.01', '0.05', '0.1', '0.2'], [3, '0.5', '0.6', '0.3', '0.7']];

function write(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

function counterArchive(values, na) {
  return `${values.length} 0 ${values.map((v) => `${v.toExponential(17)} `).join('')}${na}`;
}

function writeStepFiles(out, sequences, rng) {
  const s1 = path.join(out, 'step1');
  const s2 = path.join(out, 'step2');
  write(path.join(s1, 'graph.nodes'), sequences.map((s, i) => `${i}\t${s}\n`).join(''));
  write(path.join(s1, 'graph.edges.dbg'), EDGES.map(([a, b]) => `${a}\t${b}\tFF\n`).join(''));
  const patterns = [...new Set(PATTERN_OF)].sort((a, b) => a - b);
  write(path.join(s1, 'bugwas_input.unique_rows_to_all_rows.binary'), patterns.map((p) =>
    PATTERN_OF.map((q, u) => (q === p ? `${u} ` : '')).join('') + '\n').join(''));
  write(path.join(s1, 'gemma_input.unitig_to_pattern.binary'), PATTERN_OF.map((p, u) => `${u} ${p}\n`).join(''));
  write(path.join(s1, 'weight_correction'), PATTERN_OF.map(() => '1\n').join(''));
  const counters = sequences.map(() => {
    const values = Array.from({ length: 1 + Math.floor(rng() * 8) }, () => (rng() < 0.5 ? 0 : 1));
    return counterArchive(values, rng() < 0.3 ? 1 : 0);
  });
  write(path.join(s1, 'unitigs2PhenoCounter'),
    `22 serialization::archive 18 0 0 ${counters.length} 0 0 0 ${counters.join(' ')}\n`);
  write(path.join(s1, 'phenoCounter'), `22 serialization::archive 18 0 0 ${counterArchive([0, 0, 0, 0, 1, 1, 1, 1], 1)}\n`);
  write(path.join(s2, 'patterns.txt'), 'pattern p-value q-value weight wald_statistic\n'
    + STATS.map((s) => s.join(' ') + '\n').join(''));
}

function readTable(file) {
  const lines = fs.readFileSync(file, 'utf8').split('\n').filter((l) => l !== '');
  const header = lines[0].split('\t');
  return lines.slice(1).map((l) => Object.fromEntries(l.split('\t').map((v, i) => [header[i], v])));
}

const work = tempDir('tovrin_report_');
const out = path.join(work, 'out');
const rng = makeRng(5);
const sequences = Array.from({ length: NB_UNITIGS }, () => {
  let s = '';
  for (let i = 0, n = 60 + Math.floor(rng() * 40); i < n; i++) s += 'ACGT'[Math.floor(rng() * 4)];
  return s;
});
writeStepFiles(out, sequences, rng);
const strains = path.join(work, 'strains.txt');
// A run that skips Step 1 still reads its strains file; the fixture's step1 folder names no strain.
write(strains, 'ID\tPhenotype\tPath\nS0\t1\tS0.fa\n');
// Annotation database: copies of unitigs 5 and 7 (both in the first chain) and of unitig 30.
const db = path.join(work, 'genes.fa');
write(db, `>bla1 TOVRIN_general_tag=Beta lactamase;TOVRIN_specific_tag=blaTEM-1;TOVRIN_family_tag=class A\n${sequences[5]}${sequences[7]}\n`
  + `>fim1 TOVRIN_general_tag=Adhesin;TOVRIN_specific_tag=fimH;TOVRIN_family_tag=fim\n${sequences[30]}\n`);

let browser;
let run;
const visualisations = path.join(out, 'visualisations');
const textual = path.join(out, 'textualOutput');

test.before(async () => {
  run = spawnSync(TOVRIN_BIN, ['-strains', strains, '-output', out, '-skip2', '-SFF', 'q1', '-nh', '30',
    '-nc-db', db, '-nb-cores', '4'], { cwd: work, encoding: 'utf8', timeout: 600000 });
  browser = await launchBrowser(path.join(work, 'profile'));
});
test.after(async () => {
  if (browser) await browser.close();
  removeDir(work);
});

function componentIds() {
  return fs.readdirSync(path.join(visualisations, 'components'))
    .map((f) => /^comp_(\d+)\.html$/.exec(f)).filter(Boolean).map((m) => Number(m[1])).sort((a, b) => a - b);
}

function nodesTable(c) {
  return readTable(path.join(textual, 'components', `comp_${c}_nodes_info.tsv`));
}

test('the run writes a page and a real preview for each component', async () => {
  assert.equal(run.status, 0, `TOVRIN failed:\n${run.stdout}\n${run.stderr}`);
  const ids = componentIds();
  assert.deepEqual(ids, [0, 1]);
  for (const c of ids) {
    const png = path.join(visualisations, 'components', `comp_${c}.html.png`);
    assert.deepEqual(pngSize(png), { width: 800, height: 600 }, png);
    const counts = await pixelCounts(browser, png);
    assert.ok(counts.nonWhite > counts.all * 0.02, `preview of component ${c} shows the graph: ${JSON.stringify(counts)}`);
  }
});

test('index page: one row per component, sorting and the annotation filter', async () => {
  const { page, problems } = await openPage(browser, path.join(visualisations, 'index.html'));
  await page.waitForSelector('#tv-components .tabulator-row');
  const ids = () => tableColumn(page, '#tv-components', 'id');
  const components = componentIds();
  assert.deepEqual(await ids(), components.map(String));
  const sizes = components.map((c) => nodesTable(c).length);
  assert.deepEqual(await tableColumn(page, '#tv-components', 'nbUnitigs'), sizes.map(String));
  const bySize = [...components].sort((a, b) => sizes[a] - sizes[b]).map(String);
  await page.click('#tv-components .tabulator-col[tabulator-field="nbUnitigs"] .tabulator-col-title');
  assert.deepEqual(await ids(), bySize);
  await page.click('#tv-components .tabulator-col[tabulator-field="nbUnitigs"] .tabulator-col-title');
  assert.deepEqual(await ids(), [...bySize].reverse());

  const holding = (u) => String(components.find((c) => nodesTable(c).some((r) => r.NodeId === `n${u}`)));
  await page.selectOption('#tv-annotation-filter', { label: 'Beta_lactamase' });
  assert.deepEqual(await ids(), [holding(5)]);
  await page.selectOption('#tv-annotation-filter', { label: 'Adhesin' });
  assert.deepEqual(await ids(), [holding(30)]);
  await page.selectOption('#tv-annotation-filter', { label: 'All components' });
  assert.equal((await ids()).length, components.length);
  assert.match(await page.textContent('#tv-command-line-text'), /^-nc-db = .*genes\.fa$/m);
  assert.deepEqual(problems, []);
  await page.close();
});

test('component pages: a node per unitig, node data on click, annotation rows highlight their nodes', async () => {
  for (const c of componentIds()) {
    const rows = nodesTable(c);
    const { page, problems } = await openPage(browser, path.join(visualisations, 'components', `comp_${c}.html`));
    await page.waitForFunction(() => window.layoutDone === true, null, { timeout: 30000 });
    const unitigs = rows.map((r) => Number(r.NodeId.slice(1)));
    assert.deepEqual(await page.evaluate(() => cy.nodes().map((n) => n.id())), rows.map((r) => r.NodeId));
    const inside = EDGES.filter(([a, b]) => unitigs.includes(a) && unitigs.includes(b));
    assert.equal(await page.evaluate(() => cy.edges().length), inside.length);

    for (const row of [rows[0], rows[rows.length - 1]]) {
      await clickNode(page, row.NodeId);
      assert.equal(await page.textContent('#tv-node-data [data-field="id"]'), row.NodeId);
      assert.equal(await page.textContent('#tv-node-data [data-field="name"]'), row.Sequence);
      assert.equal(await page.textContent('#tv-node-data [data-field="pValue"]'), row['p-value']);
    }

    const names = await tableColumn(page, '#tv-annotation-table', 'name');
    const annotated = new Set(rows.flatMap((r) => r['Annotations(sep=~~~)'] ? r['Annotations(sep=~~~)'].split('~~~') : []));
    assert.deepEqual([...names].sort(), [...annotated].sort());
    for (const [i, name] of names.entries()) {
      const cell = `#tv-annotation-table .tabulator-row >> nth=${i} >> .tabulator-cell[tabulator-field="name"]`;
      await page.click(cell);
      const expected = rows.filter((r) => (r['Annotations(sep=~~~)'] || '').split('~~~').includes(name)).map((r) => r.NodeId);
      assert.deepEqual(await page.evaluate(() => cy.nodes('.tv-highlight').map((n) => n.id())), expected, name);
      await page.click(cell);
    }
    if (unitigs.includes(5)) assert.ok(names.includes('blaTEM-1'));
    assert.deepEqual(problems, []);
    await page.close();
  }
});
