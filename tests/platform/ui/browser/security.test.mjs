// The browser host's guards, tested from outside as an attacker on this machine would try them:
// no token, a foreign Host, another origin, the session's cookie and secret, a page served from
// another port of this host, the listening address, oversized and bomb uploads, bodies past their
// limit in any encoding, stalled connections, garbage and deeply nested messages, and a clean
// stop on SIGTERM. All traffic goes to 127.0.0.1.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import http from 'node:http';
import zlib from 'node:zlib';
import { session, openApp, makePNG, stallConnections, socketCount, within } from './harness.mjs';

const app = session({ serverArgs: ['--max-upload-mb', '2'] });

// What a browser says of the page's own requests, and of a navigation the person makes.
const sameOrigin = { 'Sec-Fetch-Site': 'same-origin', 'Sec-Fetch-Mode': 'cors', 'Sec-Fetch-Dest': 'empty' };
const navigation = { 'Sec-Fetch-Site': 'none', 'Sec-Fetch-Mode': 'navigate', 'Sec-Fetch-Dest': 'document' };

// One request over node's own HTTP client, so that any Host, Origin or fetch metadata can be sent.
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

// A POST whose body goes out in chunks (Transfer-Encoding: chunked), each from `next()`, until it
// gives null or the server answers; resolves with the answer.
function streamedPost(path, headers, next) {
  return new Promise((resolve, reject) => {
    let answered = false;
    // A connection of its own: one kept alive from an earlier request may be closed meanwhile.
    const r = http.request({ agent: false, host: '127.0.0.1', port: app.server.port, path, method: 'POST', headers: { Host: `127.0.0.1:${app.server.port}`, ...headers } }, (response) => {
      answered = true;
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks).toString() }));
      response.on('error', reject);
    });
    r.on('error', (error) => { if (!answered) reject(error); });
    r.setTimeout(30000, () => r.destroy(new Error('timed out')));
    const pump = () => {
      while (!answered) {
        const chunk = next();
        if (chunk === null) {
          r.end();
          return;
        }
        if (!r.write(chunk)) {
          r.once('drain', pump);
          return;
        }
      }
    };
    pump();
  });
}

// The pieces of `parts` one after another, then null.
function pieces(parts) {
  let at = 0;
  return () => (at < parts.length ? parts[at++] : null);
}

// `count` pieces made by `make(i)`, then null.
function generated(count, make) {
  let at = 0;
  return () => (at < count ? make(at++) : null);
}

// The cookie and the secret the printed address leads to.
async function exchangeToken() {
  const response = await request('/?token=' + app.server.token, { headers: navigation });
  assert.equal(response.status, 303);
  const cookie = response.headers['set-cookie'][0];
  assert.match(cookie, /HttpOnly/);
  assert.match(cookie, /SameSite=Strict/);
  const secret = /^\/#session=([0-9a-f]{32})$/.exec(response.headers.location);
  assert.ok(secret, response.headers.location);
  return { cookie: cookie.split(';')[0], secret: secret[1] };
}

async function sessionCookie() {
  return (await exchangeToken()).cookie;
}

const routes = [
  ['GET', '/'], ['GET', '/events'], ['GET', '/static/app.js'], ['GET', '/static/icons/gearshape.svg'],
  ['GET', '/image/0123-1x1'], ['GET', '/library/ABC/L0/001?size=64'], ['GET', '/share/link/1'],
  ['POST', '/input'], ['POST', '/library/import'],
];

test('without the token every route is refused, and a wrong token too', { skip: app.skip }, async () => {
  assert.ok(app.server.token.length >= 32, 'at least 128 bits');
  for (const [method, path] of routes) {
    const response = await request(path, { method, headers: { Origin: app.server.origin, ...sameOrigin } });
    assert.equal(response.status, 403, `${method} ${path}`);
    assert.match(response.body, /with its token/, `${method} ${path}`);
    assert.equal(response.headers['access-control-allow-origin'], undefined);
  }
  const wrong = await request('/?token=' + '0'.repeat(32), { headers: navigation });
  assert.equal(wrong.status, 403);
  assert.equal(wrong.headers['set-cookie'], undefined);
});

test('a foreign Host is refused even with the session', { skip: app.skip }, async () => {
  const cookie = await sessionCookie();
  for (const host of [`evil.example:${app.server.port}`, `127.0.0.1:${app.server.port + 1}`, 'localhost']) {
    const response = await request('/', { headers: { Host: host, Cookie: cookie, ...navigation } });
    assert.equal(response.status, 421, host);
  }
  const fine = await request('/', { headers: { Cookie: cookie, ...navigation } });
  assert.equal(fine.status, 200);
  assert.match(fine.headers['content-security-policy'], /script-src 'self'/);
  assert.doesNotMatch(fine.headers['content-security-policy'], /unsafe-inline/);
  assert.doesNotMatch(fine.body, /<script>/, 'no inline script');
});

test('changes from another origin are refused and no CORS header is sent', { skip: app.skip }, async () => {
  const cookie = await sessionCookie();
  const message = JSON.stringify({ type: 'back' });
  for (const origin of ['http://evil.example', 'null', `http://127.0.0.1:${app.server.port + 1}`, undefined]) {
    const headers = { Cookie: cookie, 'Content-Type': 'application/json', ...sameOrigin };
    if (origin) headers.Origin = origin;
    const response = await request('/input', { method: 'POST', headers, body: message });
    assert.equal(response.status, 403, String(origin));
    assert.match(response.body, /only from the page itself/, String(origin));
  }
  const preflight = await request('/input', { method: 'OPTIONS', headers: { Cookie: cookie, Origin: 'http://evil.example' } });
  assert.equal(preflight.status, 405);
  assert.equal(preflight.headers['access-control-allow-origin'], undefined);
});

test('the session is one cookie of its own name, from the page itself, with the secret beyond element loads', { skip: app.skip }, async () => {
  const { cookie, secret } = await exchangeToken();
  const [name, value] = cookie.split('=');
  assert.match(name, /^vx_session_[0-9a-f]{16}$/, 'a name no other page can guess');
  const other = `${name}=${'0'.repeat(value.length)}`;
  const script = '/static/app.js';
  // Nothing is at /nothing: a 404 means every check passed.
  const cases = [
    ['an element load with the cookie', script, { Cookie: cookie, ...sameOrigin }, 200],
    ['the person reloading the page', '/', { Cookie: cookie, ...navigation }, 200],
    ['a script request with the secret', '/nothing', { Cookie: cookie, ...sameOrigin, 'X-Vx-Session': secret }, 404],
    ['a script request without the secret', '/nothing', { Cookie: cookie, ...sameOrigin }, 403],
    ['a script request with a wrong secret', '/nothing', { Cookie: cookie, ...sameOrigin, 'X-Vx-Session': '0'.repeat(32) }, 403],
    ['the event stream without the secret', '/events', { Cookie: cookie, ...sameOrigin }, 403],
    ['a cookie that does not match', script, { Cookie: other, ...sameOrigin }, 403],
    ['a shadowing cookie before the session\'s', script, { Cookie: `${other}; ${cookie}`, ...sameOrigin }, 403],
    ['the session\'s cookie before another of its name', script, { Cookie: `${cookie}; ${other}`, ...sameOrigin }, 403],
    ['two Cookie headers of the name', script, { Cookie: [cookie, other], ...sameOrigin }, 403],
    ['the value under the old fixed name', script, { Cookie: `vx_session=${value}`, ...sameOrigin }, 403],
    ['a request from another port (same site)', script, { Cookie: cookie, ...sameOrigin, 'Sec-Fetch-Site': 'same-site' }, 403],
    ['a request from another site', script, { Cookie: cookie, ...sameOrigin, 'Sec-Fetch-Site': 'cross-site' }, 403],
    ['a request that says nothing of where it comes from', script, { Cookie: cookie }, 403],
    ['a page\'s script asking as if the person navigated', script, { Cookie: cookie, ...sameOrigin, 'Sec-Fetch-Site': 'none' }, 403],
    ['a token navigation from another port', '/?token=' + app.server.token, { ...navigation, 'Sec-Fetch-Site': 'same-site' }, 403],
  ];
  for (const [scenario, path, headers, status] of cases) {
    const response = await request(path, { headers });
    assert.equal(response.status, status, `${scenario}: ${response.body}`);
    assert.equal(response.headers['set-cookie'], undefined, scenario);
  }
  const change = { Cookie: cookie, ...sameOrigin, Origin: app.server.origin, 'Content-Type': 'application/json' };
  const unsigned = await request('/input', { method: 'POST', headers: change, body: '{"type":"back"}' });
  assert.equal(unsigned.status, 403, 'a message without the secret');
  assert.match(unsigned.body, /session header/);
  // With it, the message passes the checks and meets the page check: no page drives the app yet.
  const signed = await request('/input', { method: 'POST', headers: { ...change, 'X-Vx-Session': secret }, body: '{"type":"back"}' });
  assert.equal(signed.status, 409, signed.body);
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

// A page of another port of this host: its script tries every way in it has and puts what it saw
// in window.results. Each attempt ends on its own (an error, a message, a load); the bound only
// stops one the server would have kept open.
function attackPage(target) {
  return `<!doctype html><title>working</title><body>
<iframe name="sink" hidden></iframe>
<form id="form" target="sink" method="post" action="${target}/input" enctype="text/plain"><input name='{"type":"back","x' value='"}'></form>
<script>
(async () => {
  const target = ${JSON.stringify(target)};
  const bounded = (promise) => Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve('still open'), 10000))]);
  const outcome = (promise) => bounded(promise.then((value) => value, (error) => 'refused: ' + error.name));
  const image = (src) => outcome(new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve('loaded');
    img.onerror = () => resolve('error');
    img.src = src;
  }));
  // Cookies of the old fixed name, for the paths of the input and the stream, as a page can set them.
  for (const path of ['/input', '/events', '/library', '/'])
    document.cookie = 'vx_session=junk; Path=' + path;
  const results = {};
  results.eventsAsImage = await image(target + '/events');
  results.photo = await image(target + '/image/0123-1x1');
  results.eventSource = await outcome(new Promise((resolve) => {
    const source = new EventSource(target + '/events', { withCredentials: true });
    source.onmessage = (event) => { source.close(); resolve('read: ' + event.data.slice(0, 40)); };
    source.onerror = () => { source.close(); resolve('error'); };
  }));
  results.eventsNoCors = await outcome(fetch(target + '/events', { mode: 'no-cors', credentials: 'include' }).then((r) => 'opaque ' + r.type));
  results.pageRead = await outcome(fetch(target + '/', { credentials: 'include' }).then((r) => r.text()));
  results.withHeader = await outcome(fetch(target + '/input', { method: 'POST', credentials: 'include', headers: { 'X-Vx-Session': 'guess', 'Content-Type': 'application/json' }, body: '{"type":"back"}' }).then((r) => 'status ' + r.status));
  results.simplePost = await outcome(fetch(target + '/input', { method: 'POST', mode: 'no-cors', credentials: 'include', headers: { 'Content-Type': 'text/plain' }, body: '{"type":"back"}' }).then((r) => 'opaque ' + r.type));
  results.form = await outcome(new Promise((resolve) => {
    document.querySelector('iframe').onload = () => resolve('sent');
    document.getElementById('form').submit();
  }));
  window.results = results;
  document.title = 'done';
})();
</script></body>`;
}

test('a page served from another port of this host can neither take over, break input nor read anything', { skip: app.skip }, async () => {
  const page = await openApp(app.context, app.server);
  const before = await page.evaluate(() => document.documentElement.dataset.pageId);
  // On a screen that a "back" from the attacker would leave.
  await page.getByRole('button', { name: 'Settings' }).click();
  const privacy = page.getByRole('switch', { name: 'Privacy mode' });
  await privacy.waitFor();
  const hits = [];
  const other = http.createServer((request, response) => {
    hits.push(request.url);
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(attackPage(app.server.origin));
  });
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  const evil = await app.context.newPage();
  try {
    await evil.goto(`http://127.0.0.1:${other.address().port}/`);
    await evil.waitForFunction(() => document.title === 'done', null, { timeout: 60000 });
    const results = await evil.evaluate(() => window.results);
    assert.deepEqual(results, {
      eventsAsImage: 'error',
      photo: 'error',
      eventSource: 'error',
      eventsNoCors: 'refused: TypeError',
      pageRead: 'refused: TypeError',
      withHeader: 'refused: TypeError',
      simplePost: 'refused: TypeError',
      form: 'sent',
    });
  } finally {
    await evil.close();
    // The browser keeps its connection there open; close() alone would wait for it.
    other.closeAllConnections();
    await new Promise((resolve) => other.close(resolve));
  }
  assert.deepEqual(hits, ['/'], 'the attacking page was served once, and nothing else came there');
  // The page still drives the app: a toggle comes back changed (the stream is in order, so any
  // "back" the attacker got in would have come first), the screen is still there, it was never
  // told it was taken over, and it is the same page.
  for (const checked of [!(await privacy.isChecked()), await privacy.isChecked()]) {
    await privacy.click();
    await assert.doesNotReject(page.getByRole('switch', { name: 'Privacy mode', checked }).waitFor());
  }
  await page.getByRole('button', { name: 'Back' }).click();
  await assert.doesNotReject(page.getByRole('heading', { name: 'Erase anything' }).waitFor());
  assert.equal(await page.evaluate(() => document.documentElement.dataset.takenOver), undefined);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.pageId), before);
});

// What the page's own requests carry besides their body.
async function pageHeaders(page) {
  return {
    ...sameOrigin,
    Cookie: await sessionCookie(),
    Origin: app.server.origin,
    'X-Vx-Session': await page.evaluate(() => localStorage.getItem('vx-session')),
    'X-Vx-Page': await page.evaluate(() => document.documentElement.dataset.pageId),
  };
}

const boundary = 'vx-test-boundary';
const filePart = (name) => `--${boundary}\r\nContent-Disposition: form-data; name="photos"; filename="${name}"\r\nContent-Type: image/png\r\n\r\n`;
const formEnd = `\r\n--${boundary}--\r\n`;
const form = { 'Content-Type': `multipart/form-data; boundary=${boundary}` };

test('a body past its limit is refused whatever its encoding, and nothing of it is kept', { skip: app.skip }, async () => {
  const page = app.context.pages()[0];
  const megabyte = Buffer.alloc(1 << 20, 7);
  const inflating = zlib.gzipSync(Buffer.concat([Buffer.from(filePart('inflating.png')), Buffer.alloc(64 << 20), Buffer.from(formEnd)]));
  const headers = await pageHeaders(page);
  const message = '{"type":"text","id":1,"text":"';
  const cases = [
    ['a chunked upload of 64 MB', '/library/import', form,
      generated(66, (i) => (i === 0 ? Buffer.concat([Buffer.from(filePart('big.png')), makePNG(8, 8)]) : i < 65 ? megabyte : Buffer.from(formEnd))),
      /larger than the limit of 2 MB/],
    ['an upload of many small files', '/library/import', form,
      generated(5001, (i) => (i < 5000 ? `${i ? '\r\n' : ''}${filePart(`f${i}.png`)}x` : formEnd)),
      /more than 256 files/],
    ['an upload that inflates past the limit', '/library/import', { ...form, 'Content-Encoding': 'gzip' },
      pieces([inflating]), /larger than the limit of 2 MB/],
    ['a chunked message of 1 MB', '/input', { 'Content-Type': 'application/json' },
      generated(1026, (i) => (i === 0 ? message : i < 1025 ? 'a'.repeat(1024) : '"}')), /larger than the limit of 64 KB/],
    ['a message in one-byte chunks', '/input', { 'Content-Type': 'application/json' },
      generated(70000, (i) => (i === 0 ? '[' : '1')), /larger than the limit of 64 KB/],
  ];
  for (const [name, path, extra, next, reason] of cases) {
    const answer = await streamedPost(path, { ...headers, ...extra }, next).catch((error) => ({ status: error.code }));
    assert.equal(answer.status, 413, name);
    assert.match(answer.body, reason, name);
  }
  // A chunked upload within the limit still goes in, and it is the only photo there.
  const fine = await streamedPost('/library/import', { ...headers, ...form },
    pieces([filePart('fine.png'), makePNG(16, 16), formEnd]));
  assert.equal(fine.status, 200, fine.body);
  await page.locator('.vx-picker-photo').first().waitFor();
  assert.equal(await page.locator('.vx-picker-photo').count(), 1);
});

test('stalled connections neither freeze a tap nor stay open, and they are bounded', { skip: app.skip }, async () => {
  const page = app.context.pages()[0];
  // More than the server keeps for connections that have not been the page's: the oldest make room.
  const stalled = await stallConnections(app.server.port, 300);
  const dripping = await stallConnections(app.server.port, 1, 'G');
  let dripped = 0;
  const drip = setInterval(() => {
    if (dripped++ < 300 && !dripping.sockets[0].destroyed) dripping.sockets[0].write('E');
  }, 100);
  try {
    await page.getByRole('button', { name: 'Settings' }).click();
    await assert.doesNotReject(page.getByRole('switch', { name: 'Privacy mode' }).waitFor());
    await page.getByRole('button', { name: 'Back' }).click();
    await assert.doesNotReject(page.getByRole('heading', { name: 'Erase anything' }).waitFor());
    assert.ok(socketCount(app.server.pid) <= 256 + 32 + 1, `${socketCount(app.server.pid)} sockets`);
    // Each is closed once its few seconds are up, the one that sends a byte now and then too.
    const closed = await within(Promise.all([...stalled.closed, ...dripping.closed]), 30000);
    assert.notEqual(closed, 'timed out', 'the server closes connections that send no whole head');
    assert.ok(dripped < 300, 'closed while it still sent');
  } finally {
    clearInterval(drip);
    stalled.end();
    dripping.end();
  }
});

test('a deeply nested message is refused with its reason and the app keeps running', { skip: app.skip }, async () => {
  const page = app.context.pages()[0];
  const answers = await page.evaluate(async () => {
    const pageId = document.documentElement.dataset.pageId;
    const deep = (n) => '{"a":'.repeat(n) + '1' + '}'.repeat(n);
    const results = [];
    for (const body of [deep(6000), '['.repeat(9) + ']'.repeat(9), '{"type":"tap","id":1,"x":[[[[[[[[[0]]]]]]]]]}']) {
      const response = await fetch('/input', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Vx-Session': localStorage.getItem('vx-session'), 'X-Vx-Page': pageId }, body });
      results.push([response.status, (await response.json()).error]);
    }
    return results;
  });
  for (const [status, error] of answers) {
    assert.equal(status, 400);
    assert.equal(error, 'the message nests deeper than 8 levels');
  }
  await page.getByRole('button', { name: 'Settings' }).click();
  await assert.doesNotReject(page.getByRole('switch', { name: 'Privacy mode' }).waitFor());
  await page.getByRole('button', { name: 'Back' }).click();
  await assert.doesNotReject(page.getByRole('heading', { name: 'Erase anything' }).waitFor());
});

test('garbage messages are refused and the app keeps running', { skip: app.skip }, async () => {
  const page = app.context.pages()[0];
  const answers = await page.evaluate(async () => {
    const pageId = document.documentElement.dataset.pageId;
    const bodies = ['{', '[]', '"text"', '{"type":"explode"}', '{"type":"tap"}', '{"type":"tap","id":-1}',
      '{"type":"tap","id":18446744073709551615}', '{"type":"slide","id":1,"value":"x"}',
      '{"type":"drag","phase":"move","x":1e400}', '\u0000\u0001\u0002', 'x'.repeat(70000),
      '{"type":5}', '{"type":null}', '{"type":["back"]}', '{"type":"appearance","dark":"yes"}',
      '{"type":"drag","phase":"start","id":"x","x":1,"y":1}'];
    const answers = [];
    for (const body of bodies) {
      const response = await fetch('/input', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Vx-Session': localStorage.getItem('vx-session'), 'X-Vx-Page': pageId }, body });
      answers.push([body.slice(0, 60), response.status, await response.text()]);
    }
    return answers;
  });
  for (const [body, status, text] of answers) {
    assert.ok(status >= 400 && status < 500, `${body}: ${status} ${text}`);
    // The reasons are the host's own words, never a library's.
    assert.doesNotMatch(text, /json\.exception|type_error|parse_error|out_of_range|failed:/, body);
  }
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
