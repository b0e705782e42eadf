// A press reaches the app whatever the page receives while it lasts: a whole tree the host
// sends between the button going down and coming up (a resync) must not replace the element
// under the pointer or the focus, or the click never comes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { session, eventually, openApp, settled } from './harness.mjs';

const app = session({ serverArgs: ['--screen', 'reading'] });
let page;

/// Asks the host for the whole tree again, as the page does when it finds a patch missing, and
/// resolves once the page has read it.
async function resyncDuringPress() {
  const before = await page.evaluate(() => document.documentElement.dataset.received || '');
  const status = await page.evaluate(async () => {
    const response = await fetch('/input', {
      method: 'POST',
      headers: {
        'Content-Type': 'application/json',
        'X-Vx-Session': localStorage.getItem('vx-session'),
        'X-Vx-Page': document.documentElement.dataset.pageId,
      },
      body: JSON.stringify({ type: 'resync' }),
    });
    return response.status;
  });
  assert.equal(status, 200);
  await page.waitForFunction((before) => {
    const now = document.documentElement.dataset.received || '';
    return now.startsWith('tree ') && now !== before;
  }, before);
}

test('a whole tree that arrives during a press waits for it, and the press reaches the button', { skip: app.skip }, async () => {
  page = await openApp(app.context, app.server);
  await page.getByRole('button', { name: 'Finish' }).click();
  const save = page.getByRole('button', { name: 'Save', exact: true });
  await save.waitFor();
  await settled(page);
  const cases = [
    ['the pointer', async () => {
      const box = await save.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
    }, () => page.mouse.up()],
    ['the space key', async () => {
      await save.focus();
      await page.keyboard.down(' ');
    }, () => page.keyboard.up(' ')],
  ];
  let saves = 0;
  for (const [how, down, up] of cases) {
    await down();
    await resyncDuringPress();
    await up();
    saves += 1;
    // The count comes in a patch after the held tree, so it shows once both are applied.
    assert.ok(await eventually(() => page.getByText(`Saves ${saves}`).isVisible(), 30000), `the press by ${how} reached Save`);
  }
});
