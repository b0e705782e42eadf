// What a person using a screen reader meets on a page, found by role and accessible name as
// assistive technology (and the page's accessibility tree) gives them: symbols beside titles stay
// silent, a lone symbol reads what it means, a screen's title is its heading, and a layer faded
// out is neither read nor in the way of the controls under it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { session, eventually, openApp, screenshot, settled } from './harness.mjs';

const app = session({ serverArgs: ['--screen', 'reading'] });
let page;

/// The page's accessibility tree as text (roles, names, states).
async function tree() {
  return page.locator('#app').ariaSnapshot();
}

test('a titled screen reads its title as a heading and its controls by their titles', { skip: app.skip }, async () => {
  page = await openApp(app.context, app.server);
  await page.getByRole('heading', { name: 'Reading', level: 1 }).waitFor();
  const cases = [
    ['a symbol beside a title', 'Social media'],
    ['a label', 'Saved'],
    ['a symbol alone', 'Close'],
  ];
  for (const [what, name] of cases) {
    assert.equal(await page.getByRole('button', { name, exact: true }).count(), 1, `${what} reads "${name}"`);
  }
  const read = await tree();
  for (const symbol of ['heart', 'checkmark', 'xmark', 'shield', 'chevron']) {
    assert.ok(!read.includes(symbol), `no symbol's name is read (${symbol}):\n${read}`);
  }
  // A symbol beside a text is drawn and left out of the tree.
  const shield = page.locator('[data-symbol="checkmark.shield"]');
  assert.equal(await shield.isVisible(), true);
  assert.equal(await shield.getAttribute('aria-hidden'), 'true');
  assert.ok(read.includes('Kept on this computer'), read);
  // A combined row reads once, by its joined name, not again part by part.
  assert.match(read, /^\s*- group "Photo, Finished"$/m, read);
  assert.ok(!/text: Photo|text: Finished/.test(read), read);
  await screenshot(page, 'reading');
});

test('a progress layer faded out is not read and lets clicks through to the controls under it', { skip: app.skip }, async () => {
  const save = page.getByRole('button', { name: 'Save', exact: true });
  // While it works, the layer is read and the actions under it are neither read nor clickable.
  assert.ok((await tree()).includes('Working…'));
  assert.equal(await save.count(), 0, 'the transparent actions are not read');
  // Its circular activity indicator is drawn as a ring, not as a bar.
  const ring = await page.getByRole('progressbar').boundingBox();
  assert.ok(ring.width > 0 && Math.abs(ring.width - ring.height) < 1, `drawn ${ring.width} × ${ring.height}`);

  await page.getByRole('button', { name: 'Finish' }).click();
  await save.waitFor();
  await settled(page);
  const read = await tree();
  assert.ok(!read.includes('Working'), `the faded layer is out of the tree:\n${read}`);
  assert.ok(!read.includes('progressbar'), read);
  // Nothing of the layer is drawn over the actions, and what is under the pointer is Save.
  const box = await save.boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  const under = await page.evaluate(([x, y]) => {
    const el = document.elementFromPoint(x, y);
    return el && el.closest('button') ? el.closest('button').textContent : null;
  }, [x, y]);
  assert.equal(under, 'Save');
  const layer = page.getByText('Working…');
  assert.equal(await layer.isVisible(), false, 'the faded layer is not drawn');
  await page.mouse.click(x, y);
  assert.ok(await eventually(() => page.getByText('Saves 1').isVisible()), 'the click reached Save');
  await screenshot(page, 'reading-finished');
});

test('a switch reads its label once, and a screen without a title has no empty heading', { skip: app.skip }, async () => {
  await page.getByRole('switch', { name: 'Keep originals' }).waitFor();
  assert.ok(!/text: Keep originals/.test(await tree()), 'the label is read through the switch alone');
  await page.getByRole('button', { name: 'Untitled sheet' }).click();
  const sheet = page.getByRole('dialog');
  await sheet.getByText('A screen without a title').waitFor();
  assert.equal(await sheet.getByRole('heading').count(), 0, await sheet.ariaSnapshot());
  await screenshot(page, 'reading-untitled');
});
