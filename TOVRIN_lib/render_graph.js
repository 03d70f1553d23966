#!/usr/bin/env node
// Renders a component page of the report to its PNG preview in headless Chromium.
//
//   render_graph.js <page.html> <preview.png>   renders the page
//   render_graph.js --version                   checks that a headless Chromium starts here
//
// The page is opened from the file system with the network cut off, in preview mode
// (window.tovrinPreview), and the picture is taken once the page sets window.layoutDone.
// The exit status is 0 only when the page loaded without a script error or a missing resource,
// its layout finished in time and a non-empty PNG was written.
//
// Settings (environment): TOVRIN_CHROMIUM, the Chromium or Chrome binary to use;
// TOVRIN_RENDER_TIMEOUT, seconds allowed for one page (default 120, plus 5 per megabyte of page).
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { pathToFileURL } = require('url');

const NAME = 'render_graph.js';
const VIEWPORT = { width: 800, height: 600 };
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// Keeps the browser off the network and away from the user's profile and services.
const CHROMIUM_FLAGS = [
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-extensions',
  '--host-resolver-rules=MAP * ~NOTFOUND',
];

class RenderError extends Error {}

// Seconds allowed for one page: by default two minutes, plus five seconds per megabyte of page,
// since the page's size follows the number of unitigs to lay out (about 30 s for 30,000).
function timeoutSeconds(pageBytes) {
  const text = process.env.TOVRIN_RENDER_TIMEOUT;
  if (text === undefined || text === '') return 120 + 5 * (pageBytes / 1e6);
  const value = Number(text);
  if (!(value > 0)) throw new RenderError(`TOVRIN_RENDER_TIMEOUT must be a positive number of seconds, not '${text}'`);
  return value;
}

function isElfExecutable(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    if (!fs.statSync(file).isFile()) return false;
    const fd = fs.openSync(file, 'r');
    const head = Buffer.alloc(4);
    try { fs.readSync(fd, head, 0, 4, 0); } finally { fs.closeSync(fd); }
    return head.equals(Buffer.from([0x7f, 0x45, 0x4c, 0x46]));
  } catch (e) {
    return false;
  }
}

// The browser binary itself: distributions put a shell wrapper on the PATH that adds flags of
// its own (Debian's /usr/bin/chromium), so the real binaries are tried first and a PATH entry
// is taken only when it resolves to a binary.
function findChromium() {
  const chosen = process.env.TOVRIN_CHROMIUM;
  if (chosen) {
    if (!isElfExecutable(chosen)) {
      throw new RenderError(`TOVRIN_CHROMIUM is set to '${chosen}', which is not an executable Chromium binary`);
    }
    return chosen;
  }
  const known = [
    '/usr/lib/chromium/chromium',
    '/usr/lib/chromium-browser/chromium-browser',
    '/usr/lib64/chromium-browser/chromium-browser',
    '/usr/lib64/chromium/chromium',
    '/opt/google/chrome/chrome',
  ];
  for (const file of known) if (isElfExecutable(file)) return file;
  const names = ['chromium', 'chromium-browser', 'google-chrome', 'google-chrome-stable', 'chrome', 'chrome-headless-shell'];
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    for (const name of names) {
      const candidate = path.join(dir, name);
      let real;
      try { real = fs.realpathSync(candidate); } catch (e) { continue; }
      if (isElfExecutable(real)) return real;
    }
  }
  throw new RenderError('no Chromium binary found: install Chromium (Debian: apt-get install chromium) '
    + 'or set TOVRIN_CHROMIUM to the path of a Chromium or Chrome binary');
}

function loadDriver() {
  try {
    return require('playwright-core');
  } catch (e) {
    throw new RenderError(`the browser driver playwright-core cannot be loaded (${e.message.split('\n')[0]}); `
      + `the build copies it into ${path.join(__dirname, 'node_modules')} from the npm modules of the source tree (npm ci)`);
  }
}

// Starts Chromium with a profile and a home folder of its own, so that parallel runs share nothing.
async function launch(workDir, timeoutMs) {
  const { chromium } = loadDriver();
  const executablePath = findChromium();
  const home = path.join(workDir, 'home');
  fs.mkdirSync(home);
  const isRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  return chromium.launchPersistentContext(path.join(workDir, 'profile'), {
    executablePath,
    headless: true,
    chromiumSandbox: !isRoot,  // the sandbox cannot start as root; only then is it turned off
    args: CHROMIUM_FLAGS,
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), XDG_CACHE_HOME: path.join(home, '.cache') },
    viewport: VIEWPORT,
    timeout: timeoutMs,
  });
}

// The work's own failure after the time-out (such as the browser being closed under it) is
// of no interest any more and must not end the process before the time-out is reported.
function withTimeout(promise, ms, what) {
  promise.catch(() => {});
  let timer;
  const expired = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new RenderError(`${what} took longer than ${Math.round(ms / 1000)} s (TOVRIN_RENDER_TIMEOUT)`)), ms);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

async function renderPage(context, pagePath, pngPath, timeoutMs) {
  const page = context.pages()[0] || await context.newPage();
  let reportProblem;
  const problem = new Promise((resolve, reject) => { reportProblem = reject; });
  problem.catch(() => {});
  page.on('pageerror', (err) => reportProblem(new RenderError(`script error on the page: ${err.message}`)));
  page.on('requestfailed', (req) => reportProblem(new RenderError(`could not load ${req.url()} (${req.failure() ? req.failure().errorText : 'failed'})`)));
  page.on('crash', () => reportProblem(new RenderError('the page crashed')));
  await page.addInitScript(() => { window.tovrinPreview = true; });

  const ready = (async () => {
    await page.goto(pathToFileURL(pagePath).href, { waitUntil: 'load', timeout: 0 });
    await page.waitForFunction(() => window.layoutDone === true, null, { polling: 50, timeout: 0 });
  })();
  await withTimeout(Promise.race([ready, problem]), timeoutMs, `rendering ${pagePath}`);

  const image = await page.screenshot({ type: 'png' });
  if (!image || image.length <= PNG_SIGNATURE.length || !image.subarray(0, 8).equals(PNG_SIGNATURE)) {
    throw new RenderError('the browser returned no PNG image');
  }
  // Written beside its place and then renamed, so that no half-written preview is ever left.
  const partial = `${pngPath}.${process.pid}.part`;
  try {
    fs.writeFileSync(partial, image);
    if (fs.statSync(partial).size !== image.length) throw new Error('short write');
    fs.renameSync(partial, pngPath);
  } catch (e) {
    fs.rmSync(partial, { force: true });
    throw new RenderError(`cannot write the preview ${pngPath}: ${e.message}`);
  }
}

async function main(argv) {
  if (argv.length === 1 && argv[0] === '--version') {
    return run(async (context) => {
      const page = context.pages()[0] || await context.newPage();
      await page.setContent('<p>ready</p>');
      const browser = context.browser();
      process.stdout.write(`TOVRIN page renderer, headless Chromium ${browser ? browser.version() : ''}\n`);
    });
  }
  if (argv.length !== 2) {
    throw new RenderError('usage: render_graph.js <page.html> <preview.png>   or   render_graph.js --version');
  }
  const pagePath = path.resolve(argv[0]);
  const pngPath = path.resolve(argv[1]);
  let stat;
  try { stat = fs.statSync(pagePath); } catch (e) { stat = null; }
  if (!stat || !stat.isFile()) throw new RenderError(`page ${pagePath} does not exist`);
  return run((context, timeoutMs) => renderPage(context, pagePath, pngPath, timeoutMs), stat.size);
}

// Runs the work in a fresh browser and always removes the browser's temporary folder.
async function run(work, pageBytes = 0) {
  const timeoutMs = timeoutSeconds(pageBytes) * 1000;
  const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovrin-render-'));
  // Also when the run is interrupted: the driver then stops the browser and ends the process.
  const removeWorkDir = () => fs.rmSync(workDir, { recursive: true, force: true });
  process.on('exit', removeWorkDir);
  let context = null;
  try {
    context = await withTimeout(launch(workDir, timeoutMs), timeoutMs, 'starting Chromium');
    await work(context, timeoutMs);
  } finally {
    if (context) await withTimeout(context.close(), 10000, 'closing Chromium').catch(() => {});
    removeWorkDir();
  }
}

main(process.argv.slice(2)).then(
  () => process.exit(0),
  (err) => {
    const text = (err && err.message) || String(err);
    process.stderr.write(`${NAME}: ${text}\n`);
    process.exit(1);
  });
