// The browser side of bench_host_update: taps the counter of the screen at `address` and times
// each tap until the frame that shows the new count, then makes the same DOM change from the
// page's own script (the floor). Prints {"ours": [...ms], "floor": [...ms]}.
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
const page = context.pages()[0] || await context.newPage();
await page.goto(address);
await page.waitForSelector('html[data-ready="true"]');
await page.getByRole('button', { name: /^Count/ }).waitFor();

const tap = () => page.evaluate(() => new Promise((resolve) => {
  const find = () => [...document.querySelectorAll('button')].find((b) => b.textContent.startsWith('Count'));
  const before = find().textContent;
  const start = performance.now();
  const observer = new MutationObserver(() => {
    const now = find();
    if (now && now.textContent !== before) {
      observer.disconnect();
      requestAnimationFrame(() => resolve(performance.now() - start));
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

const ours = [];
const floor = [];
for (let i = 0; i < 5; ++i) await tap();
for (let i = 0; i < iterations; ++i) {
  ours.push(await tap());
  floor.push(await local(100000 + i));
  await page.evaluate(() => new Promise((r) => setTimeout(r, 5)));
}
await context.close();
rmSync(profile, { recursive: true, force: true });
console.log(JSON.stringify({ ours, floor }));
