// The first launch as a person sees it in the page: the welcome screen fills the window with its
// example photo at the top (a real picture from the bundle, not a stand-in), the wordmark over
// it, and the headline and "Get started" at the bottom.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { missing, session, openApp, screenshot, eventually, settled } from '../platform/ui/browser/harness.mjs';

// The example photos are made from the sample photos at build time.
const examples = join(process.env.VESTRIX_RESOURCES || '', 'Images', 'example_7_before.png');
const why = missing('VX_APP') ||
  (existsSync(examples) ? null : 'the example photos were not built (no sample photos)');

const app = session({ app: true, skip: why });

// The box of the first element matching `locator`, in the viewport.
async function box(locator) {
  await locator.first().waitFor();
  return locator.first().boundingBox();
}

test('the welcome screen lays out its photo, wordmark, headline and button over the whole window', { skip: why || false }, async () => {
  const page = await openApp(app.context, app.server);
  const onboarding = page.getByRole('dialog');
  await onboarding.getByRole('heading', { name: 'Erase anything. Keep the moment.' }).waitFor();
  const window = page.viewportSize();

  // The host's bar with its Home control lies at the top of the cover, within reach.
  const home = page.getByRole('button', { name: 'Minimise Vestrix' });
  const bar = await home.boundingBox();
  assert.ok(bar && bar.y < 60, 'the Home control at the top: ' + JSON.stringify(bar));
  assert.equal(await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.id, [bar.x + bar.width / 2, bar.y + bar.height / 2]),
    'home-button', 'nothing lies over the Home control');
  const screenTop = await page.locator('#host-bar').evaluate((el) => el.getBoundingClientRect().bottom);

  // The hero's pictures are the bundle's files, drawn as bitmaps and loaded. The screen is laid
  // out again once the page has told the app the size it has, and comes in with a transition: it
  // is measured when it has come to rest at the top (under the host's bar), or, when it never
  // does, as it last was.
  const atTop = (r) => r.top <= screenTop + 1 && r.height > window.height * 0.4;
  let loaded = [];
  await eventually(async () => {
    await settled(page);
    loaded = await onboarding.locator('img').evaluateAll((images) =>
      images.filter((img) => img.src.includes('/image/') && img.complete && img.naturalWidth > 0)
        .map((img) => img.getBoundingClientRect().toJSON()));
    return loaded.some(atTop);
  }, 30000);
  assert.ok(loaded.length > 0, 'an example photo is shown');
  assert.ok(loaded.some(atTop),
    'an example photo starts at the top and takes a large part of the window: ' + JSON.stringify(loaded));
  assert.equal(await onboarding.locator('img.vx-asset').evaluateAll((els) =>
    els.filter((el) => (el.dataset.asset || '').startsWith('example')).length), 0, 'no example photo is a stand-in');

  // The wordmark at the top; the headline and the button in the lower part, the button last.
  const wordmark = await box(onboarding.getByText('Vestrix', { exact: true }));
  assert.ok(wordmark.y < window.height * 0.15, 'the wordmark is at the top: ' + JSON.stringify(wordmark));
  const headline = await box(onboarding.getByRole('heading', { name: 'Erase anything. Keep the moment.' }));
  const button = await box(onboarding.getByRole('button', { name: /Get started/ }));
  assert.ok(headline.y > window.height * 0.5, 'the headline is in the lower half: ' + JSON.stringify(headline));
  assert.ok(button.y > headline.y, 'the button follows the headline');
  assert.ok(button.y + button.height > window.height * 0.85, 'the button is at the bottom: ' + JSON.stringify(button));

  await screenshot(page, 'first-launch-welcome');
});
