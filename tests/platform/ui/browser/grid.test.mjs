// A grid as the declarative layout has it: its rows share its columns (a column as wide as its
// widest cell, a short row leaving the rest empty, each cell centred in its column), and a
// resizable picture fitted into a bounded frame takes the room its column offers, however few
// pixels it has.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { session, openApp, restingBox, screenshot } from './harness.mjs';

const app = session({ serverArgs: ['--screen', 'grid'] });

const near = (a, b, what) => assert.ok(Math.abs(a - b) <= 1, `${what}: ${a} against ${b}`);

test('a grid lays its rows out in shared columns, and its pictures take the room offered', { skip: app.skip }, async () => {
  const page = await openApp(app.context, app.server);
  // Every picture shown, so that none is sized before its bitmap came.
  await page.waitForFunction(() => {
    const images = Array.from(document.querySelectorAll('img'));
    return images.length && images.every((img) => img.complete && img.naturalWidth > 0);
  });
  const box = async (locator) => restingBox(page, locator);
  const small = await box(page.getByRole('button', { name: 'Small' }));
  const tall = await box(page.getByRole('button', { name: 'Tall' }));
  const wide = await box(page.getByRole('button', { name: 'Wide' }));
  const one = await box(page.getByText('One', { exact: true }));
  const longer = await box(page.getByText('A longer cell', { exact: true }));
  const two = await box(page.getByText('Two', { exact: true }));
  const centre = (b) => b.x + b.width / 2;
  const cases = [
    // Pictures of 40 x 40, 200 x 240 and 180 x 120 pixels, in columns narrower than 250 points.
    ['the short row\'s picture is as wide as the column it shares', small.width, tall.width],
    ['the pictures side by side are as wide', wide.width, tall.width],
    ['the short row\'s picture lies in the first column', centre(small), centre(tall)],
    ['a square picture is square', small.height, small.width],
    ['a tall picture keeps its shape', tall.height, tall.width * 1.2],
    ['a wide picture keeps its shape', wide.height, wide.width * (120 / 180)],
    ['the rows lie the default spacing apart', tall.y - (small.y + small.height), 8],
    ['the columns lie the default spacing apart', wide.x - (tall.x + tall.width), 8],
    // Words: the first column is as wide as its widest cell, and a shorter one is centred in it.
    ['a short cell is centred in its column', centre(one), centre(longer)],
    ['the second column starts the spacing past the widest cell', two.x - (longer.x + longer.width), 8],
  ];
  for (const [what, actual, expected] of cases) near(actual, expected, what);
  assert.ok(small.width > 100, `the small picture is not drawn at its bitmap's size: ${small.width}`);
  await screenshot(page, 'grid');
});
