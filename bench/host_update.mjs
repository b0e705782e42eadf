// The browser side of bench_host_update: taps the counter of the screen at `address` and times
// each tap until the frame that shows the new count, then makes the same DOM change from the
// page's own script (the floor), then times a bare request to the server that it answers on its
// own thread (the network's share: the browser's network stack both ways, no main loop). The
// three take turns tap by tap. Each tap is also split where it goes: until the change arrives
// on the page's event stream (the request, the main loop's wake-up, the tree's description and
// diff, the stream), the page's patching, and the wait for the frame. Prints
// {"ours": [...ms], "floor": [...ms], "roundTrip": [...ms], "toEvent": [...], "patch": [...],
// "frame": [...]}.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const [address, count] = process.argv.slice(2);
const iterations = Number(count) || 100;
const profile = mkdtempSync(join(tmpdir(), 'vx-bench-profile-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
await context.route((url) => url.hostname !== '127.0.0.1', (route) => route.abort());
// When each message of the page's event stream arrives, before the page handles it.
await context.addInitScript(() => {
  window.vxArrivals = [];
  const Source = window.EventSource;
  window.EventSource = function (...args) {
    const source = new Source(...args);
    source.addEventListener('message', () => window.vxArrivals.push(performance.now()));
    return source;
  };
  window.EventSource.prototype = Source.prototype;
});
const page = context.pages()[0] || await context.newPage();
await page.goto(address);
await page.waitForSelector('html[data-ready="true"]');
await page.getByRole('button', { name: /^Count/ }).waitFor();

const tap = () => page.evaluate(() => new Promise((resolve) => {
  const find = () => [...document.querySelectorAll('button')].find((b) => b.textContent.startsWith('Count'));
  const before = find().textContent;
  window.vxArrivals.length = 0;
  const start = performance.now();
  const observer = new MutationObserver(() => {
    const now = find();
    if (now && now.textContent !== before) {
      observer.disconnect();
      const changed = performance.now();
      const arrived = window.vxArrivals.length ? window.vxArrivals[window.vxArrivals.length - 1] : changed;
      requestAnimationFrame(() => {
        const shown = performance.now();
        resolve({ total: shown - start, toEvent: arrived - start, patch: changed - arrived, frame: shown - changed });
      });
    }
  });
  observer.observe(document.getElementById('app'), { subtree: true, childList: true, characterData: true });
  find().click();
}));

const local = (n) => page.evaluate((n) => new Promise((resolve) => {
  const text = [...document.querySelectorAll('button')].find((b) => b.textContent.startsWith('Count')).querySelector('.vx-text');
  const start = performance.now();
  const observer = new MutationObserver(() => {
    observer.disconnect();
    requestAnimationFrame(() => resolve(performance.now() - start));
  });
  observer.observe(document.getElementById('app'), { subtree: true, childList: true, characterData: true });
  queueMicrotask(() => { text.textContent = 'Count ' + n; });
}), n);

// A message the server refuses on its own thread, before the main loop hears of it.
const roundTrip = () => page.evaluate(async () => {
  const start = performance.now();
  await fetch('/input', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: 'not json' });
  return performance.now() - start;
});

const result = { ours: [], floor: [], roundTrip: [], toEvent: [], patch: [], frame: [] };
for (let i = 0; i < 5; ++i) await tap();
for (let i = 0; i < iterations; ++i) {
  const t = await tap();
  result.ours.push(t.total);
  result.toEvent.push(t.toEvent);
  result.patch.push(t.patch);
  result.frame.push(t.frame);
  result.floor.push(await local(100000 + i));
  result.roundTrip.push(await roundTrip());
  await page.evaluate(() => new Promise((r) => setTimeout(r, 5)));
}
await context.close();
rmSync(profile, { recursive: true, force: true });
console.log(JSON.stringify(result));
