// The browser host's guards, tested from outside as an attacker on this machine would try them:
// no token, a foreign Host, another origin, the listening address, oversized and bomb uploads,
// garbage messages, and a clean stop on SIGTERM. All traffic goes to 127.0.0.1.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import http from 'node:http';
import { session, openApp, makePNG } from './harness.mjs';

const app = session({ serverArgs: ['--max-upload-mb', '2'] });

// One request over node's own HTTP client, so that any Host or Origin can be sent.
function request(path, { method = 'GET', headers = {}, body = null } = {}) {
  return new Promise((resolve, reject) => {
    const r = http.request({ host: '127.0.0.1', port: app.server.port, path, method, headers: { Host: `127.0.0.1:${app.server.port}`, ...headers } }, (response) => {
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks).toString() }));
    });
    r.on('error', reject);
    r.setTimeout(5000, () => r.destroy(new Error('timed out')));
    if (body) r.write(body);
    r.end();
  });
}

async function sessionCookie() {
  const response = await request('/?token=' + app.server.token);
  assert.equal(response.status, 303);
  const cookie = response.headers['set-cookie'][0];
  assert.match(cookie, /HttpOnly/);
  assert.match(cookie, /SameSite=Strict/);
  return cookie.split(';')[0];
}

const routes = [
  ['GET', '/'], ['GET', '/events'], ['GET', '/static/app.js'], ['GET', '/static/icons/gearshape.svg'],
  ['GET', '/image/0123-1x1'], ['GET', '/library/ABC/L0/001?size=64'], ['GET', '/share/link/1'],
  ['POST', '/input'], ['POST', '/library/import'],
];

test('without the token every route is refused, and a wrong token too', { skip: app.skip }, async () => {
  assert.ok(app.server.token.length >= 32, 'at least 128 bits');
  for (const [method, path] of routes) {
    const response = await request(path, { method, headers: { Origin: app.server.origin } });
    assert.equal(response.status, 403, `${method} ${path}`);
    assert.equal(response.headers['access-control-allow-origin'], undefined);
  }
  const wrong = await request('/?token=' + '0'.repeat(32));
  assert.equal(wrong.status, 403);
  assert.equal(wrong.headers['set-cookie'], undefined);
});

test('a foreign Host is refused even with the session', { skip: app.skip }, async () => {
  const cookie = await sessionCookie();
  for (const host of [`evil.example:${app.server.port}`, `127.0.0.1:${app.server.port + 1}`, 'localhost']) {
    const response = await request('/', { headers: { Host: host, Cookie: cookie } });
    assert.equal(response.status, 421, host);
  }
  const fine = await request('/', { headers: { Cookie: cookie } });
  assert.equal(fine.status, 200);
  assert.match(fine.headers['content-security-policy'], /script-src 'self'/);
  assert.doesNotMatch(fine.headers['content-security-policy'], /unsafe-inline/);
  assert.doesNotMatch(fine.body, /<script>/, 'no inline script');
});

test('changes from another origin are refused and no CORS header is sent', { skip: app.skip }, async () => {
  const cookie = await sessionCookie();
  const message = JSON.stringify({ type: 'back' });
  for (const origin of ['http://evil.example', 'null', `http://127.0.0.1:${app.server.port + 1}`, undefined]) {
    const headers = { Cookie: cookie, 'Content-Type': 'application/json' };
    if (origin) headers.Origin = origin;
    const response = await request('/input', { method: 'POST', headers, body: message });
    assert.equal(response.status, 403, String(origin));
  }
  const preflight = await request('/input', { method: 'OPTIONS', headers: { Cookie: cookie, Origin: 'http://evil.example' } });
  assert.equal(preflight.status, 405);
  assert.equal(preflight.headers['access-control-allow-origin'], undefined);
});

test('the listening socket is bound to the loopback address only', { skip: app.skip }, () => {
  assert.equal(app.server.bound, `127.0.0.1:${app.server.port}`);
  // The kernel's own record of the server's sockets: every listening one is on 127.0.0.1.
  const inodes = new Set();
  for (const fd of readdirSync(`/proc/${app.server.pid}/fd`)) {
    try {
      const link = readlinkSync(`/proc/${app.server.pid}/fd/${fd}`);
      const m = /^socket:\[(\d+)\]$/.exec(link);
      if (m) inodes.add(m[1]);
    } catch (error) { /* closed meanwhile */ }
  }
  const listening = [];
  for (const table of ['tcp', 'tcp6']) {
    const lines = readFileSync(`/proc/${app.server.pid}/net/${table}`, 'utf8').trim().split('\n').slice(1);
    for (const line of lines) {
      const f = line.trim().split(/\s+/);
      if (f[3] === '0A' && inodes.has(f[9])) listening.push(`${table} ${f[1]}`);
    }
  }
  const port = app.server.port.toString(16).toUpperCase().padStart(4, '0');
  assert.deepEqual(listening, [`tcp 0100007F:${port}`]);
});

test('an oversized upload and a decompression bomb are refused and the library stays empty', { skip: app.skip }, async () => {
  const page = await openApp(app.context, app.server);
  const files = page.getByLabel('Photo files');
  const status = page.locator('.vx-picker-status');
  const big = Buffer.concat([makePNG(8, 8), Buffer.alloc(3 << 20)]);
  await files.setInputFiles({ name: 'big.png', mimeType: 'image/png', buffer: big });
  await assert.doesNotReject(status.filter({ hasText: 'larger than the limit' }).waitFor());
  await files.setInputFiles({ name: 'bomb.png', mimeType: 'image/png', buffer: makePNG(30000, 30000, { bomb: true }) });
  await assert.doesNotReject(status.filter({ hasText: 'bomb.png could not be read' }).waitFor());
  assert.match(await status.textContent(), /larger than the limit/);
  await files.setInputFiles({ name: 'notes.png', mimeType: 'image/png', buffer: Buffer.from('not an image') });
  await assert.doesNotReject(status.filter({ hasText: 'not a JPEG, PNG or HEIF image' }).waitFor());
  assert.equal(await page.locator('.vx-picker-photo').count(), 0, 'nothing was imported');
});

test('garbage messages are refused and the app keeps running', { skip: app.skip }, async () => {
  const page = app.context.pages()[0];
  const answers = await page.evaluate(async () => {
    const pageId = document.documentElement.dataset.pageId;
    const bodies = ['{', '[]', '"text"', '{"type":"explode"}', '{"type":"tap"}', '{"type":"tap","id":-1}',
      '{"type":"tap","id":18446744073709551615}', '{"type":"slide","id":1,"value":"x"}',
      '{"type":"drag","phase":"move","x":1e400}', '\u0000\u0001\u0002', 'x'.repeat(70000)];
    const statuses = [];
    for (const body of bodies) {
      const response = await fetch('/input', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Vx-Page': pageId }, body });
      statuses.push(response.status);
    }
    return statuses;
  });
  for (const status of answers) assert.ok(status >= 400 && status < 500, String(answers));
  await page.getByRole('button', { name: 'Settings' }).click();
  await assert.doesNotReject(page.getByRole('switch', { name: 'Privacy mode' }).waitFor());
});

test('a second tab takes over and the first says so', { skip: app.skip }, async () => {
  const first = app.context.pages()[0];
  const second = await app.context.newPage();
  await second.goto(app.server.origin + '/');
  await second.waitForSelector('html[data-ready="true"]');
  await assert.doesNotReject(first.getByRole('alert').filter({ hasText: 'another tab took over' }).waitFor());
  await second.getByRole('button', { name: 'Back' }).click();
  await assert.doesNotReject(second.getByRole('heading', { name: 'Erase anything' }).waitFor());
  await second.close();
});

test('SIGTERM stops the server cleanly', { skip: app.skip }, async () => {
  app.server.process.kill('SIGTERM');
  const { code, signal } = await app.server.exited;
  assert.equal(signal, null);
  assert.equal(code, 0);
  await app.server.stop();
});
