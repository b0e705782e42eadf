// The photo library when things go wrong around it: a damaged database is said to be unreadable
// and is never written to, and a stop during an upload ends after the photo being written.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { session, openApp, makePNG, startServer } from './harness.mjs';

const app = session();

const originals = (data) => {
  const folder = join(data, 'PhotoLibrary', 'Originals');
  return existsSync(folder) ? readdirSync(folder).length : 0;
};

test('a damaged library says it cannot be read, where it is, and takes no photo', { skip: app.skip }, async () => {
  let page = await openApp(app.context, app.server);
  await page.getByLabel('Photo files').setInputFiles({ name: 'first.png', mimeType: 'image/png', buffer: makePNG(32, 24) });
  await page.getByRole('button', { name: 'Photo first.png' }).waitFor();
  const data = app.server.data;
  assert.deepEqual(await app.server.stop({ keepData: true }), { code: 0, signal: null });

  const database = join(data, 'PhotoLibrary', 'Photos.sqlite');
  const damaged = readFileSync(database);
  damaged.fill('x', 0, 16);
  writeFileSync(database, damaged);
  app.server = await startServer([], { data });
  page = await openApp(app.context, app.server);
  const message = page.getByRole('alert').filter({ hasText: 'cannot be read' });
  await assert.doesNotReject(message.waitFor());
  assert.match(await message.textContent(), new RegExp(join(data, 'PhotoLibrary').replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
  assert.equal(await page.getByText('No photos yet').count(), 0);
  assert.ok(await page.getByRole('button', { name: 'Add photos' }).isDisabled());

  // An upload sent all the same is refused with the reason, not a server error.
  const answer = await page.evaluate(async () => {
    const form = new FormData();
    form.append('photos', new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], { type: 'image/png' }), 'second.png');
    const response = await fetch('/library/import', {
      method: 'POST',
      headers: { 'X-Vx-Session': localStorage.getItem('vx-session'), 'X-Vx-Page': document.documentElement.dataset.pageId },
      body: form,
    });
    return { status: response.status, body: await response.text() };
  });
  assert.equal(answer.status, 503, answer.body);
  assert.match(JSON.parse(answer.body).error, /cannot be read/);
  assert.match(app.server.stderr(), /cannot be read/, 'it is logged');
  assert.deepEqual(await app.server.stop({ keepData: true }), { code: 0, signal: null });
  assert.deepEqual(readFileSync(database), damaged, 'left as it was');
  assert.equal(originals(data), 1, 'its photo kept');
  app.server = await startServer();
});

test('a stop during an upload ends after the photo being written and names the rest', { skip: app.skip }, async () => {
  const page = await openApp(app.context, app.server);
  const count = 16;
  const big = makePNG(4000, 3000);
  const files = Array.from({ length: count }, (_, i) => ({ name: `big-${i}.png`, mimeType: 'image/png', buffer: big }));
  await page.getByLabel('Photo files').setInputFiles(files);
  // The first photo is in: the upload is adding them one by one now.
  await page.getByRole('button', { name: /^Photo big-/ }).first().waitFor({ timeout: 120000 });
  const stopped = Date.now();
  const data = app.server.data;
  assert.deepEqual(await app.server.stop({ keepData: true }), { code: 0, signal: null });
  assert.ok(Date.now() - stopped < 30000, `stopped in ${Date.now() - stopped} ms`);
  const added = originals(data);
  assert.ok(added >= 1 && added < count, `${added} of ${count} added`);
  await assert.doesNotReject(page.getByRole('status').filter({ hasText: 'was not added: the app is stopping' }).waitFor());
  app.server = await startServer([], { data });
});
