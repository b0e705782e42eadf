// The whole app in headless Chromium, as a person meets it: the real executable on a free port of
// 127.0.0.1 over a fresh data folder, the page driven by roles and accessible names only.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdtempSync, rmSync, utimesSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { missing, startApp, launchBrowser, openApp, screenshot, eventually } from '../../platform/ui/browser/harness.mjs';

// One photo where the default person model finds someone, one where it finds nobody.
const withPerson = 'astronaut.png';
const withNobody = 'coffee.png';
const photos = process.env.VX_SAMPLE_PHOTOS || '';
const why = missing('VX_APP') ||
  ([withPerson, withNobody].every((name) => existsSync(join(photos, name))) ? null
    : 'the sample photos are not in VX_SAMPLE_PHOTOS (scripts/install-deps.sh fetches them)');

// The files a person adds carry this date, which the library takes as the photo's.
const takenAt = new Date('2001-02-03T04:05:06Z');

let app;
let context;
let page;
let files;

before(async () => {
  if (why) return;
  files = mkdtempSync(join(tmpdir(), 'vx-app-photos-'));
  for (const name of [withPerson, withNobody]) {
    copyFileSync(join(photos, name), join(files, name));
    utimesSync(join(files, name), takenAt, takenAt);
  }
  app = await startApp();
  context = await launchBrowser();
});

after(async () => {
  if (context) await context.close();
  if (app) await app.stop();
  if (files) rmSync(files, { recursive: true, force: true });
});

test('a first launch shows the onboarding, and going through it leads to the home screen', { skip: why || false }, async () => {
  page = await openApp(context, app);
  // The start-up figure follows the first page served.
  assert.match(await app.waitForLine(/^First page served \d+ ms after start$/), /\d+ ms/);

  const onboarding = page.getByRole('dialog');
  await onboarding.getByRole('heading', { name: 'Erase anything. Keep the moment.' }).waitFor();
  await screenshot(page, '01-welcome');
  await onboarding.getByRole('button', { name: /Get started/ }).click();

  await onboarding.getByRole('heading', { name: 'Where did you hear about Vestrix?' }).waitFor();
  const next = onboarding.getByRole('button', { name: 'Continue' });
  assert.equal(await next.isEnabled(), false, 'no answer chosen yet');
  await onboarding.getByRole('button', { name: /Search engine/ }).click();
  // A click waits for the button to be enabled by the answer.
  await next.click({ trial: true });
  await screenshot(page, '02-source-question');
  await next.click();

  await onboarding.getByRole('heading', { name: 'What do you want to remove?' }).waitFor();
  await screenshot(page, '03-intent-question');
  await onboarding.getByRole('button', { name: /People in the background/ }).click();

  await onboarding.getByRole('heading', { name: 'Clear the crowd behind you' }).waitFor();
  await screenshot(page, '04-example');
  await onboarding.getByRole('button', { name: 'Continue' }).click();

  await onboarding.waitFor({ state: 'detached' });
  await page.getByRole('heading', { name: 'Erase anything' }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Settings' }).isEnabled(), true);
  await screenshot(page, '05-home');
});

test('"Add photos" adds the chosen files to the library', { skip: why || false }, async () => {
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Add photos' }).click();
  await (await chooser).setFiles([join(files, withPerson), join(files, withNobody)]);
  await page.getByRole('status').filter({ hasText: 'Added 2 photos.' }).waitFor();
  for (const name of [withPerson, withNobody])
    await page.getByRole('button', { name: 'Photo ' + name }).waitFor();
  await page.waitForFunction(() => [...document.querySelectorAll('.vx-picker-grid img')]
    .every((img) => img.complete && img.naturalWidth > 0));
  await screenshot(page, '06-photos-added');
});

/// The canvas's image views shown in the page, by tag, with their boxes and whether they loaded.
async function canvasImages(canvas) {
  return canvas.locator('xpath=..').locator('img.vx-canvas-image').evaluateAll((images) =>
    Object.fromEntries(images.map((img) => {
      const r = img.getBoundingClientRect();
      return [img.dataset.tag, { loaded: img.complete && img.naturalWidth > 0, box: [r.x, r.y, r.width, r.height] }];
    })));
}

test('in the editor over a photo where nobody is found, a stroke painted with the mouse marks the photo', { skip: why || false }, async () => {
  await page.getByRole('button', { name: 'Photo ' + withNobody }).click();
  await page.getByRole('heading', { name: 'Drawing' }).waitFor({ timeout: 60000 });
  const proceed = page.getByRole('button', { name: /^(Erase|Continue)$/ }).filter({ visible: true }).last();
  assert.equal(await proceed.isEnabled(), false, 'nothing marked yet');

  // The canvas took its size in the page and shows the photo over it.
  const canvas = page.getByRole('img', { name: 'Drawing canvas' });
  const box = await canvas.boundingBox();
  assert.ok(box.width > 100 && box.height > 100, 'the canvas has a size: ' + JSON.stringify(box));
  const photo = 9910, fill = 9912;
  assert.ok(await eventually(async () => (await canvasImages(canvas))[photo]?.loaded, 30000), 'the photo is shown');
  const shown = (await canvasImages(canvas))[photo].box;
  assert.ok(Math.abs(shown[0] - box.x) < 1 && Math.abs(shown[1] - box.y) < 1, 'the photo lies at the canvas');
  assert.ok(shown[2] <= box.width + 1 && shown[3] <= box.height + 1, 'the photo fits the canvas');
  assert.ok(Math.abs(shown[2] - box.width) < 1 || Math.abs(shown[3] - box.height) < 1, 'the photo fills it one way');
  // coffee.png is 600 × 400.
  assert.ok(Math.abs(shown[2] / shown[3] - 1.5) < 0.02, 'at the photo\'s shape: ' + JSON.stringify(shown));
  await screenshot(page, '07-editor-photo');

  await page.getByRole('button', { name: 'Brush, 30 points' }).click();
  const [x, y, w, h] = shown;
  await page.mouse.move(x + w * 0.2, y + h * 0.5);
  await page.mouse.down();
  for (let i = 1; i <= 12; ++i) await page.mouse.move(x + w * (0.2 + i * 0.05), y + h * (0.5 - i * 0.015));
  await page.mouse.up();

  await proceed.click({ trial: true, timeout: 30000 });
  assert.equal(await proceed.isEnabled(), true, 'something to erase now');
  assert.ok(await eventually(async () => (await canvasImages(canvas))[fill]?.loaded, 30000), 'the marked area is shown');
  const images = await canvasImages(canvas);
  assert.deepEqual(images[fill].box.map(Math.round), shown.map(Math.round), 'the marked area lies over the photo');
  await screenshot(page, '08-editor-marked');
});
