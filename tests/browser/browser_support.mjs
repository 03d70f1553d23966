// Helpers of the browser tests: where the built support folder is, a headless Chromium driven by
// playwright-core, pages that must load without errors, and runs of the page renderer.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

export const SOURCE_DIR = process.env.TOVRIN_SOURCE_DIR
  || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const TOVRIN_BIN = process.env.TOVRIN_BIN || path.join(SOURCE_DIR, 'build', 'TOVRIN');
// The support folder assembled beside the executable, with the web libraries in lib/.
export const LIB = path.join(path.dirname(TOVRIN_BIN), 'TOVRIN_lib');
export const PHANTOMJS = path.join(LIB, 'phantomjs');
export const RENDER_SCRIPT = path.join(LIB, 'render_graph.js');

export function chromiumPath() {
  return process.env.TOVRIN_CHROMIUM || '/usr/lib/chromium/chromium';
}

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

export function removeDir(dir) {
  if (!process.env.TOVRIN_KEEP_TMP) fs.rmSync(dir, { recursive: true, force: true });
}

export async function launchBrowser(profileDir) {
  const isRoot = process.getuid && process.getuid() === 0;
  return chromium.launchPersistentContext(profileDir, {
    executablePath: chromiumPath(),
    headless: true,
    chromiumSandbox: !isRoot,
    viewport: { width: 1400, height: 1000 },
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--disable-extensions', '--host-resolver-rules=MAP * ~NOTFOUND'],
  });
}

// Opens a report page from disk and records every script error and failed resource load.
export async function openPage(context, file) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  page.on('requestfailed', (req) => problems.push(`failed to load ${req.url()}`));
  page.on('console', (msg) => { if (msg.type() === 'error') problems.push(`console error: ${msg.text()}`); });
  await page.goto(pathToFileURL(file).href);
  return { page, problems };
}

// Runs the launcher as the pipeline does; the browser's temporary folders go below tmpDir.
export function runRenderer(args, { env = {}, tmpDir } = {}) {
  const result = spawnSync(PHANTOMJS, args, {
    env: { ...process.env, ...env, ...(tmpDir ? { TMPDIR: tmpDir } : {}) },
    encoding: 'utf8',
    timeout: 180000,
  });
  return { status: result.status, stdout: result.stdout, stderr: result.stderr };
}

export function pngSize(file) {
  const data = fs.readFileSync(file);
  if (data.length < 24 || !data.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) {
    return null;
  }
  return { width: data.readUInt32BE(16), height: data.readUInt32BE(20) };
}

// Decodes a PNG in the browser and counts its pixels: all, non-white, reddish and bluish ones.
export async function pixelCounts(context, file) {
  const page = await context.newPage();
  try {
    const dataUrl = 'data:image/png;base64,' + fs.readFileSync(file).toString('base64');
    return await page.evaluate(async (src) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.width;
      canvas.height = img.height;
      const g = canvas.getContext('2d');
      g.drawImage(img, 0, 0);
      const px = g.getImageData(0, 0, img.width, img.height).data;
      const counts = { all: img.width * img.height, nonWhite: 0, reddish: 0, bluish: 0 };
      for (let i = 0; i < px.length; i += 4) {
        const [r, gr, b] = [px[i], px[i + 1], px[i + 2]];
        if (r < 245 || gr < 245 || b < 245) counts.nonWhite++;
        if (r > 150 && gr < 80 && b < 120) counts.reddish++;
        if (b > 150 && gr < 80 && r < 120) counts.bluish++;
      }
      return counts;
    }, dataUrl);
  } finally {
    await page.close();
  }
}

// Ids shown in a Tabulator table, in display order, read from the table's own rows.
export async function tableColumn(page, tableSelector, field) {
  return page.$$eval(`${tableSelector} .tabulator-row .tabulator-cell[tabulator-field="${field}"]`,
    (cells) => cells.map((c) => c.textContent.trim()));
}

// Brings a node of the graph into view and clicks it with the mouse where it is drawn.
export async function clickNode(page, nodeId) {
  const box = await page.evaluate((id) => {
    const node = window.cy.getElementById(id);
    window.cy.fit(node, 80);
    node.style('z-index', 9999);  // on top of any neighbour that overlaps it
    const rect = window.cy.container().getBoundingClientRect();
    const pos = node.renderedPosition();
    return { x: rect.left + pos.x, y: rect.top + pos.y };
  }, nodeId);
  await page.mouse.click(box.x, box.y);
  await page.evaluate((id) => { window.cy.getElementById(id).removeStyle('z-index'); }, nodeId);
}
