// The report pages and the page renderer, on pages filled from the support folder's templates in
// exactly the text forms the pipeline writes (see report_fixture.mjs): the component page draws
// its graph and shows unitig data and annotations, the index page sorts and filters its table,
// and the renderer writes real previews and fails loudly on broken pages.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as F from './report_fixture.mjs';
import {
  LIB, RENDER_SCRIPT, tempDir, removeDir, launchBrowser, openPage, runRenderer, pngSize, pixelCounts,
  tableColumn, clickNode,
} from './browser_support.mjs';

const THRESHOLD = -1.5;
const ALL_STRAINS = { s0: 5, s1: 4, sNA: 1 };

// Component 0 is written out by hand to check colours, sizes and annotations; the others are
// generated chains of bubbles of different sizes.
function handMadeComponent() {
  const stats = (p, weight, nw) => ({ p, q: p * 10, weight, normalizedWeight: nw, wald: '3.25' });
  const nodes = [
    { id: 10, seq: 'ACGTACGTAAACCCGGGTTTACGTACGTAAACCC', phenotypes: [0, 0, 1, 1], na: 0, sig: true, stats: stats(1e-9, 2.5, 1) },
    { id: 11, seq: 'TTTTGGGGCCCCAAAATTTTGGGGCCCCAAAAT', phenotypes: [0, 1], na: 0, sig: false, stats: stats(1e-3, -0.123, 0.5) },
    { id: 12, seq: 'GATTACAGATTACAGATTACAGATTACAGATTA', phenotypes: [1], na: 0, sig: false, stats: null },
    { id: 13, seq: 'CCCCCCCCCCAAAAAAAAAATTTTTTTTTTGGG', phenotypes: [0, -1.5], na: 1, sig: true, stats: stats(5e-8, 0.3, 0) },
  ];
  const edges = [[0, 11, 10], [1, 12, 11], [2, 13, 11], [3, 13, 13]];
  const hits = [
    { specific: 'geneA', general: 'resistance', node: 10, evalue: 1e-60, tags: { general: 'resistance', specific: 'geneA', family: 'x' } },
    { specific: 'geneB', general: 'resistance', node: 11, evalue: 0.002, tags: { general: 'resistance', specific: 'geneB' } },
    { specific: 'geneA', general: 'resistance', node: 13, evalue: 1e-50, tags: { general: 'resistance', specific: 'geneA', family: 'y' } },
    // A name that holds an apostrophe (escaped, as the hit parser leaves it) and markup.
    { specific: "O\\'Brien <b>x</b>", general: 'adhesion', node: 12, evalue: 3e-20, tags: { general: 'adhesion', specific: "O\\'Brien <b>x</b>" } },
  ];
  return { id: 0, nodes, edges, hits };
}

function buildReport(dir) {
  const components = path.join(dir, 'components');
  fs.mkdirSync(components, { recursive: true });
  F.copyDir(path.join(LIB, 'lib'), path.join(components, 'lib'));
  const rng = F.makeRng(11);
  const comps = [handMadeComponent(), F.bubbleChainComponent(1, 30, 100, rng), F.bubbleChainComponent(2, 7, 200, rng),
    F.bubbleChainComponent(3, 60, 300, rng)];
  comps[3].hits = [
    { specific: 'fimH', general: 'adhesion', node: 305, evalue: 1e-30, tags: { general: 'adhesion', specific: 'fimH' } },
    { specific: 'fimH', general: 'adhesion', node: 306, evalue: 1e-25, tags: { general: 'adhesion', specific: 'fimH' } },
  ];
  const records = comps.map((c) => F.writeComponentPage(LIB, components, c, ALL_STRAINS, THRESHOLD));
  for (const c of comps) {  // previews as a run with -no-preview leaves them
    fs.copyFileSync(path.join(LIB, 'lib', 'resources', 'nopreview.png'), path.join(components, `comp_${c.id}.html.png`));
  }
  F.writeIndexPage(LIB, dir, comps, {
    commandLine: '-strains = strains.txt\n-GEMMA-path = <TOVRIN_lib>/gemma.0.93b\n-keepNA\n',
    version: '2.0.0 git commit 0123abc',
    statsHtml: F.RERUN_SENTENCE,
  });
  return { comps, records };
}

const work = tempDir('tovrin_pages_');
const report = path.join(work, 'visualisations');
const { comps } = buildReport(report);
const componentPage = (id) => path.join(report, 'components', `comp_${id}.html`);
let browser;

test.before(async () => { browser = await launchBrowser(path.join(work, 'profile')); });
test.after(async () => {
  if (browser) await browser.close();
  removeDir(work);
});

test('component page: graph, legend, unitig data and annotation highlighting', async (t) => {
  const { page, problems } = await openPage(browser, componentPage(0));
  await page.waitForFunction(() => window.layoutDone === true, null, { timeout: 30000 });

  await t.test('one node per unitig and one edge per edge, drawn with their colours and sizes', async () => {
    const drawn = await page.evaluate(() => ({
      nodes: cy.nodes().map((n) => n.id()),
      edges: cy.edges().map((e) => [e.id(), e.source().id(), e.target().id()]),
      style: Object.fromEntries(cy.nodes().map((n) => [n.id(), [n.style('background-color'), n.width(),
        Number(n.style('background-opacity'))]])),
    }));
    assert.deepEqual(drawn.nodes, ['n10', 'n11', 'n12', 'n13']);
    assert.deepEqual(drawn.edges, [['e0', 'n11', 'n10'], ['e1', 'n12', 'n11'], ['e2', 'n13', 'n11'], ['e3', 'n13', 'n13']]);
    // Totals 4, 2, 1 and 3 against the largest, 4: sizes 400, 225, 137.5 and 312.5.
    assert.deepEqual(drawn.style, {
      n10: ['rgb(255,0,0)', 400, 1],
      n11: ['rgb(127,0,127)', 225, 0.3],
      n12: ['rgb(128,128,128)', 137.5, 0.3],
      n13: ['rgb(0,0,255)', 312.5, 1],
    });
  });

  await t.test('rgbToHex clamps its parts and draws a part that is not a number as grey', async () => {
    const cases = [[[255, 0, 0], '#ff0000'], [[127, 0, 127], '#7f007f'], [[0, 0, 255], '#0000ff'],
      [[63, 0, 191], '#3f00bf'], [[300, -5, NaN], '#ff0080']];
    for (const [parts, hex] of cases) {
      assert.equal(await page.evaluate((p) => rgbToHex(...p), parts), hex, `rgbToHex(${parts})`);
    }
  });

  await t.test('the legend shows the effect range and the phenotype threshold', async () => {
    const legend = await page.evaluate(() => ['tv-min-effect', 'tv-max-effect', 'tv-threshold']
      .map((id) => document.getElementById(id).textContent));
    assert.deepEqual(legend, ['-0.12', '2.50', '-1.50']);
  });

  await t.test('clicking a node shows its data', async () => {
    await clickNode(page, 'n13');
    const shown = await page.$$eval('#tv-node-data [data-field]',
      (cells) => Object.fromEntries(cells.map((c) => [c.dataset.field, c.textContent])));
    assert.equal(shown.id, 'n13');
    assert.equal(shown.name, 'CCCCCCCCCCAAAAAAAAAATTTTTTTTTTGGG');
    assert.equal(shown.sequenceLength, '33');
    assert.equal(shown.pValue, '5.000000e-08');
    assert.equal(shown.pheno0, '1/5');  // -1.5 equals the threshold: phenotype 0; 0 is above it
    assert.equal(shown.pheno1, '1/4');
    assert.equal(shown.NA, '1/1');
    assert.equal(shown.significant, 'Yes');
    assert.equal(shown.annotations, 'geneA (e-value 1.00e-50)');
    await clickNode(page, 'n12');
    assert.equal(await page.textContent('#tv-node-data [data-field="pValue"]'), 'NA');
  });

  await t.test('annotation table rows, shown as text, highlight their nodes when selected', async () => {
    assert.deepEqual(await tableColumn(page, '#tv-annotation-table', 'name'), ['geneA', "O'Brien <b>x</b>", 'geneB']);
    assert.deepEqual(await tableColumn(page, '#tv-annotation-table', 'tag0'), ['y', '', '']);
    assert.equal(await page.$$eval('#tv-annotation-table b', (els) => els.length), 0);
    const highlighted = () => page.evaluate(() => cy.nodes('.tv-highlight').map((n) => n.id()));
    const nameCell = (i) => `#tv-annotation-table .tabulator-row >> nth=${i} >> .tabulator-cell[tabulator-field="name"]`;
    await page.click(nameCell(0));
    assert.deepEqual(await highlighted(), ['n10', 'n13']);
    await page.click(nameCell(2));
    assert.deepEqual(await highlighted(), ['n10', 'n11', 'n13']);
    await page.click(nameCell(0));
    await page.click(nameCell(2));
    assert.deepEqual(await highlighted(), []);
    assert.equal(await page.evaluate(() => cy.elements('.tv-dim').length), 0);
  });

  await t.test('zoom, fit and re-layout controls work', async () => {
    const zoom = () => page.evaluate(() => cy.zoom());
    await page.click('#tv-fit');
    const fitted = await zoom();
    await page.click('#tv-zoom-in');
    assert.ok(await zoom() > fitted * 1.2);
    await page.click('#tv-fit');
    assert.ok(Math.abs(await zoom() - fitted) < 1e-6);
    const before = await page.evaluate(() => cy.nodes().map((n) => n.position()));
    await page.click('#tv-relayout');
    await page.waitForFunction((old) => cy.nodes().some((n, i) => n.position().x !== old[i].x), before);
  });

  await t.test('export saves the graph as a PNG file', async () => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#tv-export')]);
    assert.equal(download.suggestedFilename(), 'comp_0.png');
    const saved = path.join(work, 'export.png');
    await download.saveAs(saved);
    assert.ok(pngSize(saved), 'the exported file is a PNG');
  });

  assert.deepEqual(problems, []);
  await page.close();
});

test('component pages of every size load and draw all their unitigs', async () => {
  for (const comp of comps.slice(1)) {
    const { page, problems } = await openPage(browser, componentPage(comp.id));
    await page.waitForFunction(() => window.layoutDone === true, null, { timeout: 30000 });
    const nodes = await page.evaluate(() => cy.nodes().map((n) => n.id()));
    assert.deepEqual(nodes, comp.nodes.map((n) => `n${n.id}`));
    assert.equal(await page.evaluate(() => cy.edges().length), comp.edges.length);
    assert.equal(await page.$$eval('#tv-annotation-table .tabulator-row', (r) => r.length), comp.id === 3 ? 1 : 0);
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test('index page: one row per component, sorting, filtering by annotation, run details', async (t) => {
  const { page, problems } = await openPage(browser, path.join(report, 'index.html'));
  await page.waitForSelector('#tv-components .tabulator-row');
  const ids = () => tableColumn(page, '#tv-components', 'id');
  const minP = (c) => Math.min(...c.nodes.filter((n) => n.stats).map((n) => n.stats.p));

  await t.test('one row per component, each linking to its page and preview', async () => {
    assert.deepEqual(await ids(), ['0', '1', '2', '3']);
    const links = await page.$$eval('#tv-components .tabulator-row', (rows) => rows.map((r) => [
      r.querySelector('[tabulator-field="id"] a').getAttribute('href'),
      r.querySelector('[tabulator-field="preview"] a').getAttribute('href'),
      r.querySelector('img.tv-thumbnail').getAttribute('src')]));
    for (const [i, [idLink, previewLink, image]] of links.entries()) {
      assert.equal(idLink, `components/comp_${i}.html`);
      assert.equal(previewLink, idLink);
      assert.equal(image, `components/comp_${i}.html.png`);
      assert.ok(fs.existsSync(path.join(report, idLink)));
    }
    assert.deepEqual(await tableColumn(page, '#tv-components', 'nbUnitigs'), ['4', '30', '7', '60']);
    assert.equal((await tableColumn(page, '#tv-components', 'pvalue'))[0], '1.000000e-09');
    assert.match((await tableColumn(page, '#tv-components', 'annotations'))[0], /^resistance \(3 unitigs, e-value 1\.00e-60\)adhesion \(1 unitig, e-value 3\.00e-20\)$/);
    assert.equal((await tableColumn(page, '#tv-components', 'annotations'))[2], 'No annotations found');
  });

  await t.test('every column sorts', async () => {
    const header = (field) => `#tv-components .tabulator-col[tabulator-field="${field}"] .tabulator-col-title`;
    await page.click(header('nbUnitigs'));
    assert.deepEqual(await ids(), ['0', '2', '1', '3']);
    await page.click(header('nbUnitigs'));
    assert.deepEqual(await ids(), ['3', '1', '2', '0']);
    await page.click(header('pvalue'));
    const byP = [...comps].sort((a, b) => minP(a) - minP(b)).map((c) => String(c.id));
    assert.deepEqual(await ids(), byP);
    await page.click(header('id'));
    assert.deepEqual(await ids(), ['0', '1', '2', '3']);
  });

  await t.test('the annotation filter keeps the components that have the chosen name', async () => {
    const options = await page.$$eval('#tv-annotation-filter option', (os) => os.map((o) => o.textContent));
    assert.deepEqual(options, ['All components', 'No annotations found', 'adhesion', 'resistance']);
    await page.selectOption('#tv-annotation-filter', { label: 'adhesion' });
    assert.deepEqual(await ids(), ['0', '3']);
    await page.selectOption('#tv-annotation-filter', { label: 'resistance' });
    assert.deepEqual(await ids(), ['0']);
    await page.selectOption('#tv-annotation-filter', { label: 'No annotations found' });
    assert.deepEqual(await ids(), ['1', '2']);
    assert.equal(await page.textContent('#tv-row-count'), '2 of 4 components');
    await page.selectOption('#tv-annotation-filter', { label: 'All components' });
    assert.deepEqual(await ids(), ['0', '1', '2', '3']);
  });

  await t.test('command line, version and the lineage text are shown as written', async () => {
    assert.equal(await page.textContent('#tv-command-line-text'),
      '-strains = strains.txt\n-GEMMA-path = <TOVRIN_lib>/gemma.0.93b\n-keepNA');
    assert.equal(await page.textContent('.tv-version'), 'TOVRIN v2.0.0 git commit 0123abc');
    assert.equal((await page.textContent('.tv-stats')).trim(), F.RERUN_SENTENCE);
  });

  assert.deepEqual(problems, []);
  await page.close();
});

test('index page of a run without any component', async () => {
  const empty = path.join(work, 'empty');
  fs.mkdirSync(path.join(empty, 'components'), { recursive: true });
  F.copyDir(path.join(LIB, 'lib'), path.join(empty, 'components', 'lib'));
  F.writeIndexPage(LIB, empty, [], { commandLine: '-strains = s.txt\n', version: '2.0.0', statsHtml: F.RERUN_SENTENCE });
  const { page, problems } = await openPage(browser, path.join(empty, 'index.html'));
  await page.waitForSelector('#tv-components .tabulator-placeholder');
  assert.equal(await page.textContent('#tv-row-count'), '0 of 0 components');
  assert.deepEqual(await page.$$eval('#tv-annotation-filter option', (os) => os.map((o) => o.textContent)),
    ['All components', 'No annotations found']);
  assert.deepEqual(problems, []);
  await page.close();
});

test('renderer writes a preview that shows the graph, also several at once', async () => {
  const tmp = path.join(work, 'tmp-ok');
  fs.mkdirSync(tmp);
  const pngs = comps.map((c) => path.join(work, `preview_${c.id}.png`));
  const { spawn } = await import('node:child_process');
  const runs = comps.map((c, i) => new Promise((resolve) => {
    const child = spawn(path.join(LIB, 'phantomjs'), [RENDER_SCRIPT, componentPage(c.id), pngs[i]],
      { env: { ...process.env, TMPDIR: tmp } });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('close', (status) => resolve({ status, stderr }));
  }));
  for (const [i, run] of (await Promise.all(runs)).entries()) {
    assert.equal(run.status, 0, `component ${i}: ${run.stderr}`);
    assert.deepEqual(pngSize(pngs[i]), { width: 800, height: 600 });
  }
  const counts = await pixelCounts(browser, pngs[0]);
  // Component 0 has a red node (weight 1) and a blue one (weight 0) that fill much of the picture.
  assert.ok(counts.nonWhite > counts.all * 0.05, JSON.stringify(counts));
  assert.ok(counts.reddish > 1000 && counts.bluish > 1000, JSON.stringify(counts));
  assert.deepEqual(fs.readdirSync(tmp), [], 'the browser profiles are removed');
});

// Writes, beside the component pages, one page per way a preview fails (a script error, a layout
// that never finishes, a missing resource), their names starting with `prefix`; gives their folder.
function writeBrokenPages(prefix) {
  const broken = path.join(report, 'components');
  fs.writeFileSync(path.join(broken, `${prefix}script_error.html`),
    '<html><body><div id="cy"></div><script>undefinedFunction();</script></body></html>');
  fs.writeFileSync(path.join(broken, `${prefix}never_ready.html`), '<html><body><div id="cy"></div></body></html>');
  fs.writeFileSync(path.join(broken, `${prefix}missing_library.html`),
    '<html><head><script src="lib/not_there.js"></script></head><body><script>window.layoutDone = true;</script></body></html>');
  return broken;
}

test('renderer failures exit non-zero, say why and leave no browser behind', async (t) => {
  const broken = writeBrokenPages('');
  const cases = [
    { name: 'missing page', page: path.join(broken, 'comp_99.html'), expect: /does not exist/ },
    { name: 'script error on the page', page: path.join(broken, 'script_error.html'), expect: /script error.*undefinedFunction/ },
    { name: 'page whose layout never finishes', page: path.join(broken, 'never_ready.html'), expect: /took longer than 3 s/, env: { TOVRIN_RENDER_TIMEOUT: '3' } },
    { name: 'missing page resource', page: path.join(broken, 'missing_library.html'), expect: /could not load .*not_there\.js/ },
    { name: 'preview that cannot be written', page: componentPage(2), png: path.join(work, 'no_such_dir', 'p.png'), expect: /ENOENT/ },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const tmp = fs.mkdtempSync(path.join(work, 'tmp-fail-'));
      const png = c.png || path.join(work, `failed_${path.basename(c.page)}.png`);
      const run = runRenderer([RENDER_SCRIPT, c.page, png], { env: c.env, tmpDir: tmp });
      assert.notEqual(run.status, 0, run.stderr);
      assert.match(run.stderr, c.expect);
      assert.equal(fs.existsSync(png), false, 'no preview is left');
      assert.deepEqual(fs.readdirSync(tmp), [], 'the browser profile is removed');
    });
  }
});

test('renderer service renders many pages from one browser under the same failure rules', async () => {
  const broken = writeBrokenPages('svc_');
  const good = (c) => ({ page: componentPage(c.id), png: path.join(work, `svc_${c.id}.png`) });
  // Every good page also follows a failed one, in a slot whose tab was replaced.
  const requests = [
    good(comps[0]),
    { page: path.join(broken, 'svc_script_error.html'), expect: /^fail script error.*undefinedFunction/ },
    good(comps[1]),
    { page: path.join(broken, 'svc_never_ready.html'), expect: /^fail rendering .* took longer than 3 s/ },
    good(comps[2]),
    { page: path.join(broken, 'svc_missing_library.html'), expect: /^fail could not load .*not_there\.js/ },
    { page: path.join(broken, 'comp_99.html'), expect: /^fail page .* does not exist$/ },
    good(comps[3]),
  ].map((r, id) => ({ id, png: path.join(work, `svc_failed_${id}.png`), ...r }));
  const tmp = fs.mkdtempSync(path.join(work, 'tmp-service-'));
  const { spawn } = await import('node:child_process');
  const service = spawn(path.join(LIB, 'phantomjs'), [RENDER_SCRIPT, '--serve', '2'],
    { env: { ...process.env, TMPDIR: tmp, TOVRIN_RENDER_TIMEOUT: '3' }, stdio: ['pipe', 'pipe', 'inherit'] });
  const answers = new Map();
  let pending = '';
  const allAnswered = new Promise((resolve) => service.stdout.on('data', (d) => {
    pending += d;
    for (let end; (end = pending.indexOf('\n')) >= 0; pending = pending.slice(end + 1)) {
      const [, id, rest] = /^(\d+) (.*)$/.exec(pending.slice(0, end));
      answers.set(Number(id), rest);
    }
    if (answers.size === requests.length) resolve();
  }));
  for (const r of requests) service.stdin.write(JSON.stringify({ id: r.id, page: r.page, png: r.png }) + '\n');
  await allAnswered;
  const ended = new Promise((resolve) => service.on('close', resolve));
  service.stdin.end();
  assert.equal(await ended, 0);

  for (const r of requests) {
    if (r.expect) {
      assert.match(answers.get(r.id), r.expect, `request ${r.id}`);
      assert.equal(fs.existsSync(r.png), false, `no preview is left for request ${r.id}`);
    } else {
      assert.equal(answers.get(r.id), 'ok', `request ${r.id}`);
      assert.deepEqual(pngSize(r.png), { width: 800, height: 600 });
    }
  }
  // The same picture as a page rendered on its own: the graph, with its red and blue nodes.
  const counts = await pixelCounts(browser, requests[0].png);
  assert.ok(counts.reddish > 1000 && counts.bluish > 1000, JSON.stringify(counts));
  assert.deepEqual(fs.readdirSync(tmp), [], 'the browser profile is removed');
});

test('renderer probe: --version succeeds here and fails clearly without a browser or Node.js', () => {
  const ok = runRenderer(['--version']);
  assert.equal(ok.status, 0, ok.stderr);
  assert.match(ok.stdout, /headless Chromium \d+\./);
  const noBrowser = runRenderer(['--version'], { env: { TOVRIN_CHROMIUM: path.join(work, 'no-chromium') } });
  assert.notEqual(noBrowser.status, 0);
  assert.match(noBrowser.stderr, /TOVRIN_CHROMIUM .*not an executable Chromium binary/);
  const noNode = runRenderer(['--version'], { env: { TOVRIN_NODE: path.join(work, 'no-node') } });
  assert.notEqual(noNode.status, 0);
  assert.match(noNode.stderr, /Node\.js is needed/);
  const usage = runRenderer([RENDER_SCRIPT, componentPage(0)]);
  assert.notEqual(usage.status, 0);
  assert.match(usage.stderr, /usage: render_graph\.js/);
});
