#!/usr/bin/env node
// Renders component pages of the report to their PNG previews in headless Chromium.
//
//   render_graph.js <page.html> <preview.png>   renders one page in a browser of its own
//   render_graph.js --serve <slots>             renders many pages in one browser (see serve)
//   render_graph.js --version                   checks that a headless Chromium starts here
//
// A page is opened from the file system with the network cut off, in preview mode
// (window.tovrinPreview), and the picture is taken once the page sets window.layoutDone.
// A preview succeeds only when the page loaded without a script error or a missing resource,
// its layout finished in time and a non-empty PNG was written; a single page's run then exits 0.
//
// Settings (environment): TOVRIN_CHROMIUM, the Chromium or Chrome binary to use;
// TOVRIN_RENDER_TIMEOUT, seconds allowed for one page (default 120, plus 5 per megabyte of page).
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { pathToFileURL } = require('url');

const NAME = 'render_graph.js';
const VIEWPORT = { width: 800, height: 600 };
// Pages rendered in one tab before it is replaced: a tab's process keeps some of the memory of
// the pages it showed.
const PAGES_PER_TAB = 5;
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
  // No renderer process is kept in reserve: the tabs are few and their processes are reused.
  '--disable-features=SpareRendererForSitePerProcess',
  '--js-flags=--expose-gc',  // lets the renderer collect a page's memory between pages
];

class RenderError extends Error {}

// Settles with the name of the first of SIGINT, SIGTERM or SIGHUP that this process receives; the
// work under way is then given up, the browser closed and its temporary folders removed before
// the process ends with status 128 + the signal's number.
// A stop signal that TOVRIN was started to ignore (nohup, a background job of a script) is ignored
// here too: Node.js gives every signal its default action when it starts, so TOVRIN names those
// signals in TOVRIN_IGNORED_SIGNALS (comma-separated).
let interruptedBy = null;
const ignoredSignals = (process.env.TOVRIN_IGNORED_SIGNALS || '').split(',');
const interrupted = new Promise((resolve) => {
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    if (ignoredSignals.includes(signal)) {
      process.on(signal, () => {});
      continue;
    }
    process.on(signal, () => {
      if (!interruptedBy) interruptedBy = signal;
      resolve(signal);
    });
  }
});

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

// Starts Chromium with a home folder of its own and opens one browser context without a stored
// profile (the driver keeps the browser's temporary profile and removes it on close), so that
// parallel runs share nothing and no page visit is written to a history.
async function launch(workDir, timeoutMs) {
  const { chromium } = loadDriver();
  const executablePath = findChromium();
  const home = path.join(workDir, 'home');
  fs.mkdirSync(home);
  const isRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  const browser = await chromium.launch({
    executablePath,
    headless: true,
    chromiumSandbox: !isRoot,  // the sandbox cannot start as root; only then is it turned off
    args: CHROMIUM_FLAGS,
    // An interrupt is handled here (see interrupted), so that the browser is closed in order.
    handleSIGINT: false,
    handleSIGTERM: false,
    handleSIGHUP: false,
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), XDG_CACHE_HOME: path.join(home, '.cache') },
    timeout: timeoutMs,
  });
  try {
    return { browser, context: await browser.newContext({ viewport: VIEWPORT }) };
  } catch (e) {
    await browser.close().catch(() => {});
    throw e;
  }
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

// Renders one page in the given browser tab, whose init script sets the preview mode (see
// openTab). The tab's listeners are removed afterwards, so that the tab can serve the next page.
async function renderPage(page, pagePath, pngPath, timeoutMs) {
  let reportProblem;
  const problem = new Promise((resolve, reject) => { reportProblem = reject; });
  problem.catch(() => {});
  const listeners = {
    pageerror: (err) => reportProblem(new RenderError(`script error on the page: ${err.message}`)),
    requestfailed: (req) => reportProblem(new RenderError(`could not load ${req.url()} (${req.failure() ? req.failure().errorText : 'failed'})`)),
    crash: () => reportProblem(new RenderError('the page crashed')),
  };
  for (const [event, listener] of Object.entries(listeners)) page.on(event, listener);
  let image;
  try {
    const ready = (async () => {
      await page.goto(pathToFileURL(pagePath).href, { waitUntil: 'load', timeout: 0 });
      await page.waitForFunction(() => window.layoutDone === true, null, { polling: 50, timeout: 0 });
    })();
    await withTimeout(Promise.race([ready, problem]), timeoutMs, `rendering ${pagePath}`);
    image = await page.screenshot({ type: 'png' });
  } finally {
    for (const [event, listener] of Object.entries(listeners)) page.off(event, listener);
  }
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

// A new tab in preview mode.
async function openTab(context) {
  const page = await context.newPage();
  await page.addInitScript(() => { window.tovrinPreview = true; });
  return page;
}

// The page to render, as an absolute path, and the time allowed for it.
function pageToRender(file) {
  const pagePath = path.resolve(file);
  let stat;
  try { stat = fs.statSync(pagePath); } catch (e) { stat = null; }
  if (!stat || !stat.isFile()) throw new RenderError(`page ${pagePath} does not exist`);
  return { pagePath, timeoutMs: timeoutSeconds(stat.size) * 1000 };
}

// One line of the answer to a request: newlines and tabs of a message become blanks.
function answer(id, error) {
  return error ? `${id} fail ${String(error.message || error).replace(/[\r\n\t]+/g, ' ')}\n` : `${id} ok\n`;
}

// Serves previews for the pipeline from one browser started once. Each line of standard input is
// a request, a JSON object {"id": <number>, "page": <path>, "png": <path>}; up to `slots` pages
// are rendered at once, each slot in a tab of its own that is emptied between pages and replaced
// after a failed one. For each request one line "<id> ok" or "<id> fail <reason>" is written to
// standard output as soon as it is done, under the same rules as a single page's run. The end of
// standard input, which also comes when the caller dies, ends the service without waiting for
// the pages under way: the browser is closed and the process ends.
async function serve(slots, context) {
  const queue = [];
  const waiting = [];  // slots waiting for a request
  let stopped = false;
  const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  input.on('line', (line) => {
    if (line.trim() === '') return;
    queue.push(line);
    if (waiting.length > 0) waiting.shift()();
  });
  const inputEnded = new Promise((resolve) => input.on('close', resolve));
  // A caller that is gone cannot be answered: stop at once.
  const outputLost = new Promise((resolve) => process.stdout.on('error', resolve));

  const next = async () => {
    while (queue.length === 0 && !stopped) await new Promise((resolve) => waiting.push(resolve));
    return stopped ? null : queue.shift();
  };
  const slot = async () => {
    let tab = null;
    let pagesInTab = 0;
    for (let line = await next(); line !== null; line = await next()) {
      let id = '?';
      let error = null;
      try {
        const request = JSON.parse(line);
        if (Number.isInteger(request.id)) id = request.id;
        if (id === '?' || typeof request.page !== 'string' || typeof request.png !== 'string') {
          throw new RenderError(`malformed request ${line}`);
        }
        const { pagePath, timeoutMs } = pageToRender(request.page);
        if (!tab) {
          tab = await openTab(context);
          pagesInTab = 0;
        }
        await renderPage(tab, pagePath, path.resolve(request.png), timeoutMs);
        if (++pagesInTab >= PAGES_PER_TAB) {
          await tab.close();
          tab = null;
        } else {
          // Unloads the page, so that nothing of it reaches the next one.
          await tab.goto('about:blank');
          // What the page left is collected now, while the tab is empty, rather than left to grow.
          await tab.evaluate(() => { if (window.gc) window.gc(); });
        }
      } catch (err) {
        error = err;
        if (tab) tab.close().catch(() => {});
        tab = null;
      }
      if (!stopped) process.stdout.write(answer(id, error));
    }
  };
  for (let i = 0; i < slots; i++) slot().catch(() => {});
  await Promise.race([inputEnded, outputLost, interrupted]);
  // The pages under way are abandoned: closing the browser ends them.
  stopped = true;
  while (waiting.length > 0) waiting.shift()();
}

async function main(argv) {
  if (argv.length === 1 && argv[0] === '--version') {
    return run(async (context, browser) => {
      const page = await context.newPage();
      await page.setContent('<p>ready</p>');
      process.stdout.write(`TOVRIN page renderer, headless Chromium ${browser.version()}\n`);
    });
  }
  if (argv.length === 2 && argv[0] === '--serve') {
    const slots = Number(argv[1]);
    if (!Number.isInteger(slots) || slots < 1) {
      throw new RenderError(`--serve needs the number of pages to render at once, not '${argv[1]}'`);
    }
    return run((context) => serve(slots, context));
  }
  if (argv.length !== 2) {
    throw new RenderError('usage: render_graph.js <page.html> <preview.png>   or   render_graph.js --serve <slots>'
      + '   or   render_graph.js --version');
  }
  const { pagePath, timeoutMs } = pageToRender(argv[0]);
  const pngPath = path.resolve(argv[1]);
  return run(async (context) => renderPage(await openTab(context), pagePath, pngPath, timeoutMs), timeoutMs);
}

// Runs the work in a fresh browser and always removes the browser's temporary folder. Starting the
// browser may take as long as one page.
async function run(work, timeoutMs = timeoutSeconds(0) * 1000) {
  const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovrin-render-'));
  // Should the process end otherwise, the driver kills the browser on the way out.
  const removeWorkDir = () => fs.rmSync(workDir, { recursive: true, force: true });
  process.on('exit', removeWorkDir);
  const stop = interrupted.then((signal) => { throw new RenderError(`interrupted by ${signal}`); });
  stop.catch(() => {});
  let launching = null;
  try {
    launching = launch(workDir, timeoutMs);
    launching.catch(() => {});
    const started = await Promise.race([withTimeout(launching, timeoutMs, 'starting Chromium'), stop]);
    await Promise.race([work(started.context, started.browser), stop]);
  } finally {
    // Also a browser that comes up only after an interrupt is closed in order.
    const started = launching && await withTimeout(launching, 10000, 'starting Chromium').catch(() => null);
    if (started) await withTimeout(started.browser.close(), 10000, 'closing Chromium').catch(() => {});
    removeWorkDir();
  }
}

// A caller that has gone away no longer reads what is written here; the browser must still be
// closed properly rather than the process ending on the failed write.
process.stdout.on('error', () => {});

main(process.argv.slice(2)).then(
  () => process.exit(interruptedBy ? 128 + os.constants.signals[interruptedBy] : 0),
  (err) => {
    const text = (err && err.message) || String(err);
    process.stderr.write(`${NAME}: ${text}\n`);
    process.exit(interruptedBy ? 128 + os.constants.signals[interruptedBy] : 1);
  });
