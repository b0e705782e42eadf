// What every browser test shares: its own server on a free port over a fresh data folder, and
// Debian's Chromium driven by playwright-core with a fresh profile.
//
// A test file calls `session()` once at its top and uses what it returns:
//   const app = session();
//   test('…', { skip: app.skip }, async () => { const page = await openApp(app.context, app.server); … });
// Over the app itself, `session({ app: true })`; a script outside the tests (a benchmark) takes
// the same browser from `launchBrowser()`.
import assert from 'node:assert/strict';
import { before, after } from 'node:test';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, mkdirSync, writeFileSync, readdirSync, readlinkSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import zlibModule from 'node:zlib';

export const chromiumPath = '/usr/bin/chromium';

let playwright = null;
try {
  playwright = await import('playwright-core');
} catch (error) {
  playwright = null;
}

// axe-core, the accessibility checker every screenshot runs in the page.
let axeSource = null;
try {
  axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
} catch (error) {
  axeSource = null;
}

/// Why these tests cannot run here, or null; `program` names the variable that holds the
/// executable under test.
export function missing(program = 'VX_BROWSER_SERVER') {
  if (!playwright) return 'playwright-core is not installed (npm ci)';
  if (!axeSource) return 'axe-core is not installed (npm ci)';
  if (!existsSync(chromiumPath)) return 'Chromium is not installed (scripts/install-deps.sh)';
  if (!process.env[program]) return program + ' is not set (run through ctest)';
  return null;
}

/// Registers the file's before and after: one host and one browser for all its tests, both ended
/// afterwards even when a test failed or the host already stopped. The host is browser_test_server
/// started with `serverArgs`, or with `app` the app itself ($VX_APP). `skip` is why the tests
/// cannot run here, or false: `missing()`'s reason unless the file gives its own. `server` and
/// `context` are set before the first test runs; a test that starts the host again puts the new
/// one in `server`, which is the one stopped at the end.
export function session({ serverArgs = [], app = false, skip = missing(app ? 'VX_APP' : undefined) } = {}) {
  const state = { skip: skip || false, server: null, context: null };
  before(async () => {
    if (state.skip) return;
    state.server = app ? await startApp() : await startServer(serverArgs);
    state.context = await launchBrowser();
  });
  after(async () => {
    if (state.context) await state.context.close();
    if (!state.server) return;
    // A host that crashes on its way out, or (under the sanitizers) reports a leak or an error,
    // ends with another status; its report is on its standard error.
    const ended = await state.server.stop();
    assert.deepEqual(ended, { code: 0, signal: null }, 'the host ended cleanly:\n' + state.server.stderr().slice(-4000));
  });
  return state;
}

/// Resolves to `check()`'s first truthy value, asking every 100 ms for up to `ms`; a falsy one when the time ran out.
export async function eventually(check, ms = 5000) {
  for (const end = Date.now() + ms; ;) {
    const value = await check();
    if (value || Date.now() >= end) return value;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/// Resolves once no animation or transition of a finite length runs in `page` (a sheet has slid
/// in, a scroll has ended), so that what is measured is where things come to rest. A view that
/// comes or goes is marked while it does (`data-transition`): it starts from its first state a
/// frame or two before its transition runs, and a busy machine makes those frames long.
export async function settled(page) {
  await page.waitForFunction(() => !document.querySelector('[data-transition]') &&
    document.getAnimations().every((a) =>
      a.playState !== 'running' || a.effect.getComputedTiming().endTime === Infinity));
}

/// Resolves once every image laid out on the screen has loaded and been decoded (or failed to),
/// so that a screenshot shows the photos and not the empty boxes they are about to fill. The
/// page decodes its images off the main thread, so a loaded one can still miss the next frame.
/// An image out of the window (a lazy one in a long grid) is not waited for.
export async function imagesShown(page, ms = 30000) {
  await page.evaluate(async (ms) => {
    const onScreen = () => [...document.images].filter((img) => {
      const r = img.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 &&
        r.top < innerHeight && r.left < innerWidth && getComputedStyle(img).visibility !== 'hidden';
    });
    // Asked again each frame: an image can be replaced, or its source changed, while it loads.
    for (const end = performance.now() + ms; onScreen().some((img) => !img.complete);) {
      if (performance.now() > end)
        throw new Error('images still loading: ' + onScreen().filter((img) => !img.complete).map((img) => img.src).join(' '));
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
    await Promise.allSettled(onScreen().map((img) => img.decode()));
  }, ms);
}

/// `locator`'s bounding box once the page has settled and two reads a frame apart agree: a
/// busy machine can lay a screen out again after its first frame (the canvas takes its free
/// height), and a point taken from the first box then lands elsewhere.
export async function restingBox(page, locator) {
  await settled(page);
  let last = null;
  const box = await eventually(async () => {
    const now = await locator.boundingBox();
    const same = last && now && ['x', 'y', 'width', 'height'].every((k) => Math.abs(now[k] - last[k]) < 0.5);
    last = now;
    return same ? now : null;
  }, 10000);
  if (!box) throw new Error(`the box did not come to rest: ${JSON.stringify(last)}`);
  return box;
}

/// Starts browser_test_server over the data folder `data` (a new one when not given); resolves
/// once it printed its address.
export async function startServer(extra = [], { data } = {}) {
  data ??= mkdtempSync(join(tmpdir(), 'vx-browser-data-'));
  return startHost(process.env.VX_BROWSER_SERVER, ['--page', process.env.VX_BROWSER_PAGE, ...extra], {
    data,
    env: { VESTRIX_HOME: data },
    // It prints "address <url>" and "bound <host:port>".
    read(line, printed) {
      const [key, value] = line.split(' ');
      printed[key] = value;
      return Boolean(printed.address && printed.bound);
    },
  });
}

/// Starts the app itself ($VX_APP) on `port` (one the system picks when 0) over the data folder
/// `data` (a new one when not given); resolves once it printed the address to open.
export async function startApp({ data, port = 0 } = {}) {
  data ??= mkdtempSync(join(tmpdir(), 'vx-app-data-'));
  const args = ['--port', String(port), '--data', data, '--page', process.env.VX_BROWSER_PAGE];
  return startHost(process.env.VX_APP, args, {
    data,
    env: {},
    // The address is the one indented line, under "Open this address ...".
    read(line, printed) {
      const address = /^\s+(http:\/\/\S+)$/.exec(line);
      if (address) printed.address = address[1];
      return Boolean(printed.address);
    },
  });
}

async function startHost(command, args, { data, env, read }) {
  const child = spawn(command, args, {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const lines = createInterface({ input: child.stdout });
  const printed = {};
  const output = [];
  lines.on('line', (line) => output.push(line));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  // A busy machine can take a long time to start the host (it loads its resources first); one
  // that never prints its address is stopped, so that it cannot keep the test's process alive.
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      rmSync(data, { recursive: true, force: true });
      reject(new Error('no address printed in 90 s: ' + stderr));
    }, 90000);
    lines.on('line', (line) => {
      if (read(line, printed)) {
        clearTimeout(timer);
        resolve();
      }
    });
    child.on('exit', () => {
      clearTimeout(timer);
      reject(new Error(command + ' ended: ' + stderr));
    });
  });
  const url = new URL(printed.address);
  const server = {
    address: printed.address,
    bound: printed.bound,
    port: Number(url.port),
    origin: url.origin,
    token: url.searchParams.get('token'),
    data,
    pid: child.pid,
    process: child,
    exited,
    lines,
    output,
    stderr: () => stderr,
    /// Waits until a line printed from `from` on matches `pattern`; resolves with it.
    async waitForLine(pattern, { from = 0, timeout = 15000 } = {}) {
      const deadline = Date.now() + timeout;
      for (;;) {
        const line = output.slice(from).find((l) => pattern.test(l));
        if (line !== undefined) return line;
        if (Date.now() > deadline) throw new Error('no line matching ' + pattern + ' in ' + output.slice(from).join(' | '));
        await new Promise((r) => setTimeout(r, 50));
      }
    },
    /// Sends SIGTERM and waits for the end; the data folder goes too unless `keepData`.
    async stop({ keepData = false } = {}) {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const result = await exited;
      if (!keepData) rmSync(data, { recursive: true, force: true });
      return result;
    },
  };
  return server;
}

/// A headless Chromium with a fresh profile; `context.close()` ends it. Nothing leaves this
/// machine: every host but this one is reached through a proxy on loopback that refuses all. With
/// `record` (the default) those requests are answered here instead, and their URLs kept in
/// `context.externalRequests`; that takes every request, loopback ones too, through this process
/// on its way, which adds tens of milliseconds to each, so a benchmark passes `record: false`.
export async function launchBrowser({ record = true } = {}) {
  const refuser = net.createServer((socket) => socket.destroy());
  await new Promise((resolve, reject) => {
    refuser.once('error', reject);
    refuser.listen(0, '127.0.0.1', resolve);
  });
  const profile = mkdtempSync(join(tmpdir(), 'vx-browser-profile-'));
  const context = await playwright.chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    acceptDownloads: true,
    viewport: { width: 430, height: 900 },
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      // Chromium reaches loopback addresses directly whatever the proxy.
      `--proxy-server=http://127.0.0.1:${refuser.address().port}`,
    ],
  }).catch((error) => {
    refuser.close();
    throw error;
  });
  context.externalRequests = [];
  if (record) {
    await context.route((url) => url.hostname !== '127.0.0.1' && url.hostname !== 'localhost', (route) => {
      context.externalRequests.push(route.request().url());
      route.fulfill({ status: 200, contentType: 'text/plain', body: 'not fetched in tests' });
    });
  }
  const close = context.close.bind(context);
  context.close = async () => {
    await close();
    refuser.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return context;
}

/// Opens the server's address and waits for the first tree.
export async function openApp(context, server) {
  const page = context.pages()[0] || await context.newPage();
  await page.goto(server.address);
  await page.waitForSelector('html[data-ready="true"]');
  return page;
}

/// Tells the page that it is hidden or visible again, as when a person switches tabs.
export async function setVisibility(page, state) {
  await page.evaluate((state) => {
    Object.defineProperty(document, 'visibilityState', { value: state, configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  }, state);
}

/// What axe-core finds wrong with `page` as it is now, at the impacts a person cannot work
/// around (serious and critical): one entry a rule, with the elements it failed on.
export async function accessibilityViolations(page) {
  if (!await page.evaluate(() => Boolean(window.axe))) await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => ({
        rule: v.id,
        impact: v.impact,
        help: v.help,
        nodes: v.nodes.map((n) => ({ target: n.target.join(' '), html: n.html.slice(0, 300), why: n.failureSummary })),
      }));
  });
}

/// What keeps a person from the host's own controls on the screen as it is now, or null: the
/// Home control must be shown with nothing over it (a modal screen makes what lies outside it
/// unreachable), and no notice may lie over a control that takes presses.
export async function hostControlsProblem(page) {
  return page.evaluate(() => {
    const home = document.getElementById('home-button');
    if (!home) return 'there is no Home control';
    const r = home.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return 'the Home control is not shown';
    const at = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    if (!at || !home.contains(at)) return 'the Home control lies under ' + (at ? at.outerHTML.slice(0, 160) : 'nothing on screen');
    const controls = [...document.querySelectorAll('button, a[href], input, select, textarea')].filter((c) => {
      const b = c.getBoundingClientRect();
      return b.width > 0 && b.height > 0 && !c.disabled && getComputedStyle(c).visibility !== 'hidden';
    });
    for (const notice of document.querySelectorAll('.notice')) {
      const n = notice.getBoundingClientRect();
      for (const c of controls) {
        const b = c.getBoundingClientRect();
        if (!(b.left < n.right && n.left < b.right && b.top < n.bottom && n.top < b.bottom)) continue;
        // Where both lie, what is drawn on top: a notice behind a modal screen covers nothing.
        const x = (Math.max(b.left, n.left) + Math.min(b.right, n.right)) / 2;
        const y = (Math.max(b.top, n.top) + Math.min(b.bottom, n.bottom)) / 2;
        if (notice.contains(document.elementFromPoint(x, y)))
          return `the notice "${notice.textContent}" lies over ${c.outerHTML.slice(0, 160)}`;
      }
    }
    return null;
  });
}

/// Saves a screenshot for a person to look at, once what moves has come to rest (a cross-fade
/// caught half-way shows both layers) and the images on screen are drawn, and beside it what
/// assistive technology reads there (the page's accessibility tree as text); then fails when
/// axe-core finds a serious or critical violation on the screen (listed in `NAME.axe.json`
/// beside the screenshot), or when the host's own controls are out of reach there
/// (`hostControlsProblem`).
export async function screenshot(page, name) {
  const folder = process.env.VX_BROWSER_ARTIFACTS || join(tmpdir(), 'vx-browser-artifacts');
  mkdirSync(folder, { recursive: true });
  await settled(page).catch(() => null);
  await imagesShown(page);
  // What repeats without end (a pulse, a spinner) is shown at its start, the same in every run.
  await page.screenshot({ path: join(folder, name + '.png'), animations: 'disabled' });
  const read = await page.locator('body').ariaSnapshot().catch((error) => 'no accessibility tree: ' + error.message);
  writeFileSync(join(folder, name + '.aria.yml'), read + '\n');
  const violations = await accessibilityViolations(page);
  writeFileSync(join(folder, name + '.axe.json'), JSON.stringify(violations, null, 2) + '\n');
  if (violations.length && !process.env.VX_AXE_COLLECT) {
    const list = violations.map((v) => `${v.impact} ${v.rule}: ${v.help}\n` +
      v.nodes.map((n) => `    ${n.target}: ${n.html}\n      ${(n.why || '').replace(/\n/g, ' ')}`).join('\n'));
    throw new Error(`axe-core on "${name}": ${violations.length} serious or critical violation(s)\n` + list.join('\n'));
  }
  const problem = await hostControlsProblem(page);
  if (problem) throw new Error(`on "${name}": ${problem}`);
}

/// A small PNG of `width` × `height` pixels (a gradient, or RGBA pixels from `rgba(x, y)`), or with
/// a header that claims those sizes over a few bytes of pixels (`bomb`), made here so that no
/// fixture file is needed.
export function makePNG(width, height, { bomb = false, rgba = null } = {}) {
  const { deflateSync } = zlibModule;
  const table = new Uint32Array(256).map((_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = rgba ? 6 : 2; // RGBA or RGB
  let raw;
  if (bomb) {
    raw = Buffer.alloc(1024);
  } else if (rgba) {
    raw = Buffer.alloc((width * 4 + 1) * height);
    for (let y = 0; y < height; ++y)
      for (let x = 0; x < width; ++x) raw.set(rgba(x, y), y * (width * 4 + 1) + 1 + x * 4);
  } else {
    raw = Buffer.alloc((width * 3 + 1) * height);
    for (let y = 0; y < height; ++y) {
      for (let x = 0; x < width; ++x) {
        const at = y * (width * 3 + 1) + 1 + x * 3;
        raw[at] = (x * 255) / width;
        raw[at + 1] = (y * 255) / height;
        raw[at + 2] = 160;
      }
    }
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/// Opens `count` connections to 127.0.0.1:`port` that each send `bytes` (the start of a request
/// head that never ends) and then nothing; resolves once all are open, with the sockets, a
/// promise for each that resolves when the server closes it, and `end()` to close what is open.
export async function stallConnections(port, count, bytes = `GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`) {
  const sockets = [];
  const closed = [];
  for (let i = 0; i < count; ++i) {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.on('error', () => {});
    socket.on('data', () => {});
    closed.push(new Promise((resolve) => socket.on('close', resolve)));
    await new Promise((resolve) => {
      socket.once('connect', resolve);
      socket.once('close', resolve);
    });
    if (!socket.destroyed) socket.write(bytes);
    sockets.push(socket);
  }
  return { sockets, closed, end: () => sockets.forEach((s) => s.destroy()) };
}

/// Resolves `promise`'s value, or `fallback` once `ms` have passed.
export function within(promise, ms, fallback = 'timed out') {
  let timer;
  return Promise.race([promise, new Promise((resolve) => { timer = setTimeout(() => resolve(fallback), ms); })])
    .finally(() => clearTimeout(timer));
}

/// How many sockets the process `pid` holds open.
export function socketCount(pid) {
  let count = 0;
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      if (readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith('socket:')) ++count;
    } catch (error) { /* closed meanwhile */ }
  }
  return count;
}
