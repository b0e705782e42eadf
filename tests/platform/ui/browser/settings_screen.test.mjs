// A landed screen in a real browser: the home screen and the settings screen over their real
// stores, driven by role and accessible name as a person (or assistive technology) finds them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after } from 'node:test';
import { session, eventually, openApp, screenshot, makePNG, settled } from './harness.mjs';

// The asset catalogue's "icon", a file larger than the wordmark shows it.
const assets = mkdtempSync(join(tmpdir(), 'vx-browser-assets-'));
writeFileSync(join(assets, 'icon.png'), makePNG(256, 256));
after(() => rmSync(assets, { recursive: true, force: true }));
const app = session({ serverArgs: ['--assets', assets] });

function preferencesText() {
  const folder = join(app.server.data, 'Library', 'Preferences');
  if (!existsSync(folder)) return '';
  return readdirSync(folder).map((f) => readFileSync(join(folder, f)).toString('latin1')).join('');
}

test('the settings screen shows its controls by role and name and writes privacy mode', { skip: app.skip }, async () => {
  const page = await openApp(app.context, app.server);
  await assert.doesNotReject(page.getByRole('heading', { name: 'Erase anything' }).waitFor());
  await screenshot(page, 'home');
  await page.getByRole('button', { name: 'Settings' }).click();
  const privacy = page.getByRole('switch', { name: 'Privacy mode' });
  await privacy.waitFor();
  await assert.doesNotReject(page.getByRole('heading', { name: 'Settings', level: 1 }).waitFor());
  for (const name of ['Licenses', 'Privacy Policy']) {
    assert.equal(await page.getByRole('button', { name, exact: true }).count(), 1, name);
  }
  await screenshot(page, 'settings');
  assert.equal(await privacy.isChecked(), false);
  await privacy.click();
  await page.waitForFunction(() => document.querySelector('input[role="switch"]').checked);
  assert.equal(await privacy.isChecked(), true);
  // The store wrote the setting to the preferences file.
  const written = await eventually(() => preferencesText().includes('privacyModeEnabled'));
  assert.ok(written, 'privacyModeEnabled is in the preferences');
});

test('an asset image is drawn from its file, sent at about the size it is shown', { skip: app.skip }, async () => {
  const page = app.context.pages()[0];
  await page.getByRole('button', { name: 'Back' }).click();
  const icon = page.locator('img.vx-image[src^="/image/"]').first();
  await icon.waitFor();
  await page.waitForFunction(() => {
    const img = document.querySelector('img.vx-image[src^="/image/"]');
    return img && img.complete && img.naturalWidth > 0;
  });
  const [natural, shown] = await icon.evaluate((img) => [img.naturalWidth, img.clientWidth * devicePixelRatio]);
  assert.ok(natural < 256 && natural >= Math.min(shown, 64), `sent at ${natural} for ${shown} shown`);
  assert.equal(await page.locator('.vx-asset').count(), 0, 'no placeholder where the file is known');
  await screenshot(page, 'home-asset');
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('switch', { name: 'Privacy mode' }).waitFor();
});

test("the browser's dark preference and reduced motion reach the screens", { skip: app.skip }, async () => {
  const page = app.context.pages()[0];
  const title = page.locator('.vx-text', { hasText: /^Privacy mode$/ });
  const lightness = () => title.evaluate((el) => {
    const [r, g, b] = getComputedStyle(el).color.match(/\d+/g).map(Number);
    return (r + g + b) / 3;
  });
  assert.ok(await lightness() < 100, 'dark text on the light page');
  await page.emulateMedia({ colorScheme: 'dark', reducedMotion: 'reduce' });
  await page.waitForFunction(() => {
    const el = [...document.querySelectorAll('.vx-text')].find((e) => e.textContent === 'Privacy mode');
    const [r, g, b] = getComputedStyle(el).color.match(/\d+/g).map(Number);
    return (r + g + b) / 3 > 150;
  });
  await screenshot(page, 'settings-dark');
  await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'no-preference' });
  await page.waitForFunction(() => {
    const el = [...document.querySelectorAll('.vx-text')].find((e) => e.textContent === 'Privacy mode');
    const [r, g, b] = getComputedStyle(el).color.match(/\d+/g).map(Number);
    return (r + g + b) / 3 < 100;
  });
});

test('a link reaches the URL opener, a sheet opens and closes, and back navigation works', { skip: app.skip }, async () => {
  const page = app.context.pages()[0];
  // This build is given no privacy-policy or store address: each says so in the page and opens
  // no tab (an error page before).
  let popups = 0;
  page.on('popup', () => ++popups);
  const requestsBefore = app.context.externalRequests.length;
  for (const [button, said] of [
    ['Privacy Policy', 'No address is set for the privacy policy in this build of Vestrix.'],
    ['Rate Vestrix', 'No store address is set for rating Vestrix in this build.'],
  ]) {
    await page.getByRole('button', { name: button, exact: true }).click();
    const alert = page.getByRole('alertdialog', { name: said });
    await assert.doesNotReject(alert.waitFor(), button);
    await alert.getByRole('button', { name: 'OK' }).click();
    await alert.waitFor({ state: 'detached' });
  }
  assert.equal(popups, 0, 'no tab opened');
  assert.deepEqual(app.context.externalRequests.slice(requestsBefore), [], 'nothing asked of the network');

  // A mail cannot be sent from here: a notice says whom to write to and what, in words.
  await page.getByRole('button', { name: 'Contact us' }).click();
  const mail = page.locator('.notice').filter({ hasText: 'No mail app here sends it: write to ' });
  await assert.doesNotReject(mail.waitFor());
  const said = await mail.textContent();
  assert.doesNotMatch(said, /mailto:|%[0-9A-F]{2}/i, 'no raw address: ' + said);

  await page.getByRole('button', { name: 'Licenses', exact: true }).click();
  const sheet = page.getByRole('dialog');
  await sheet.waitFor();
  // The licences read as a document: a linked heading per project, none of the Markdown's marks.
  for (const name of ['tabler/tabler-icons', 'pytorch/pytorch', 'dbolya/yolact'])
    await assert.doesNotReject(sheet.getByRole('heading', { name }).getByRole('link', { name }).waitFor(), name);
  const shown = await sheet.innerText();
  assert.doesNotMatch(shown, /^#|\]\(https?:/m, 'no raw Markdown');
  assert.match(shown, /^1\. Redistributions of source code/m);
  await screenshot(page, 'licenses-sheet');
  await page.getByRole('button', { name: 'Dismiss' }).click();
  await sheet.waitFor({ state: 'detached' });

  await page.getByRole('button', { name: 'Back' }).click();
  await page.getByRole('heading', { name: 'Erase anything' }).waitFor();
  assert.equal(await page.getByRole('switch', { name: 'Privacy mode' }).count(), 0);
});

test('on a wide window the screens lie within the safe area and what ignores it reaches the edges', { skip: app.skip }, async () => {
  const page = app.context.pages()[0];
  // Where the element's box and the background it draws start and end, and the device's edges.
  const measure = () => page.evaluate(() => {
    const device = document.getElementById('device').getBoundingClientRect();
    const heading = [...document.querySelectorAll('h2')].find((e) => e.textContent === 'Erase anything').getBoundingClientRect();
    const card = document.querySelector('.vx-picker').closest('.vx-layered').getBoundingClientRect();
    const backgrounds = [...document.querySelectorAll('.vx-bg-extended')].map((e) => {
      const box = e.getBoundingClientRect();
      const drawn = getComputedStyle(e, '::before');
      return { top: box.top + parseFloat(drawn.top), bottom: box.bottom - parseFloat(drawn.bottom) };
    });
    return { device: { top: device.top, bottom: device.bottom }, heading: heading.top, card: card.bottom, backgrounds };
  });
  const cases = [
    { name: 'a desktop window: the phone the host lays out for', width: 1000, inset: 47 },
    { name: 'a phone-sized window: the browser gives no insets', width: 430, inset: 0 },
  ];
  for (const { name, width, inset } of cases) {
    await page.setViewportSize({ width, height: 1000 });
    await page.waitForFunction((width) => window.innerWidth === width, width);
    // The host lays the screen out again for the new size: measured once it has come to rest
    // where it should, or, when it never does, as it last was.
    const close = (a, b) => Math.abs(a - b) < 1.5;
    const fills = (m) => m.backgrounds.some((b) => close(b.top, m.device.top) && close(b.bottom, m.device.bottom));
    let m;
    await eventually(async () => {
      await settled(page);
      m = await measure();
      return m.heading >= m.device.top + inset && close(m.card, m.device.bottom) &&
        (inset ? fills(m) : m.backgrounds.length === 0);
    }, 30000);
    const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1.5, `${name}: ${what} ${a} ≠ ${b}`);
    assert.ok(m.heading >= m.device.top + inset, `${name}: the title lies below the top inset`);
    near(m.card, m.device.bottom, 'the picker card ignores the bottom inset');
    if (inset) {
      assert.ok(m.backgrounds.some((b) => Math.abs(b.top - m.device.top) < 1.5 && Math.abs(b.bottom - m.device.bottom) < 1.5),
        `${name}: the screen's background fills the whole device: ${JSON.stringify(m)}`);
      await screenshot(page, 'home-wide');
    } else {
      assert.deepEqual(m.backgrounds, [], `${name}: nothing to reach past`);
    }
  }
  await page.setViewportSize({ width: 430, height: 900 });
});
