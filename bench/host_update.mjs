// The browser side of bench_host_update: taps the counter of the screen at `address` and times
// each tap until the frame that shows the new count, then makes the same DOM change from the
// page's own script (the floor), then times a bare request to the server that it answers on its
// own thread (the network's share: the browser's network stack both ways, no main loop). The
// three take turns tap by tap. Each tap is also split where it goes: until the server answers the
// tap's message (the request, the main loop's wake-up, the tap run there), until the change
// arrives on the page's event stream (the tree's description and diff, the stream), the page's
// patching, and the wait for the frame. Prints {"ours": [...ms], "floor": [...ms],
// "roundTrip": [...ms], "answer": [...], "toEvent": [...], "patch": [...], "frame": [...]}.
//
// With a third argument N, it times the taps alone, then the same taps for at least 60 s while N
// connections to the server each hang half-way through a request head (every one the server
// closes is opened again), and prints {"ours": [...with them], "floor": [...without], "opened": n}.
import net from 'node:net';
import { launchBrowser } from '../tests/platform/ui/browser/harness.mjs';

const [address, count, stalledCount] = process.argv.slice(2);
const iterations = Number(count) || 100;
const stalled = Number(stalledCount) || 0;
// The browser every browser test drives, without their recording of requests to other hosts,
// which would time a detour through this process on every request.
const context = await launchBrowser({ record: false });
// When each piece of the page's event stream arrives, before the page handles it, and when the
// answers to the page's messages arrive.
await context.addInitScript(() => {
  window.vxArrivals = [];
  window.vxAnswers = [];
  const originalFetch = window.fetch;
  window.fetch = async (...args) => {
    const response = await originalFetch(...args);
    if (String(args[0]) === '/input') window.vxAnswers.push(performance.now());
    if (String(args[0]) !== '/events' || !response.body) return response;
    const timed = response.body.pipeThrough(new TransformStream({
      transform(chunk, controller) {
        window.vxArrivals.push(performance.now());
        controller.enqueue(chunk);
      },
    }));
    return new Response(timed, { status: response.status, statusText: response.statusText, headers: response.headers });
  };
});
const page = context.pages()[0] || await context.newPage();
await page.goto(address);
await page.waitForSelector('html[data-ready="true"]');
await page.getByRole('button', { name: /^Count/ }).waitFor();

const tap = () => page.evaluate(() => new Promise((resolve) => {
  const find = () => [...document.querySelectorAll('button')].find((b) => b.textContent.startsWith('Count'));
  const before = find().textContent;
  window.vxArrivals.length = 0;
  window.vxAnswers.length = 0;
  const start = performance.now();
  const observer = new MutationObserver(() => {
    const now = find();
    if (now && now.textContent !== before) {
      observer.disconnect();
      const changed = performance.now();
      const arrived = window.vxArrivals.length ? window.vxArrivals[window.vxArrivals.length - 1] : changed;
      requestAnimationFrame(() => {
        const shown = performance.now();
        const answered = () => (window.vxAnswers.length ? window.vxAnswers[0] - start : null);
        const done = (answer) => resolve({ total: shown - start, answer, toEvent: arrived - start, patch: changed - arrived, frame: shown - changed });
        // The answer may come after the change is shown (given up on after 10 s).
        const wait = () => {
          if (answered() !== null) done(answered());
          else if (performance.now() - shown > 10000) done(performance.now() - start);
          else setTimeout(wait, 1);
        };
        wait();
      });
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

// A message the server refuses on its own thread, before the main loop hears of it.
const roundTrip = () => page.evaluate(async () => {
  const start = performance.now();
  const secret = localStorage.getItem('vx-session');
  await fetch('/input', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Vx-Session': secret }, body: 'not json' });
  return performance.now() - start;
});

// Keeps `n` connections open on half a request head, opening another for each one closed.
function holdStalled(n) {
  const port = Number(new URL(address).port);
  const held = { opened: 0, stopped: false, sockets: new Set() };
  const open = () => {
    if (held.stopped) return;
    const socket = net.connect({ host: '127.0.0.1', port }, () => socket.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`));
    ++held.opened;
    held.sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => {
      held.sockets.delete(socket);
      setTimeout(open, 10);
    });
  };
  for (let i = 0; i < n; ++i) open();
  held.stop = () => {
    held.stopped = true;
    for (const socket of held.sockets) socket.destroy();
  };
  return held;
}

const pause = (ms) => page.evaluate((ms) => new Promise((r) => setTimeout(r, ms)), ms);
const result = { ours: [], floor: [], roundTrip: [], answer: [], toEvent: [], patch: [], frame: [] };
for (let i = 0; i < 5; ++i) await tap();
if (stalled > 0) {
  const held = { ours: [], floor: [] };
  for (let i = 0; i < iterations; ++i) {
    held.floor.push((await tap()).total);
    await pause(5);
  }
  const connections = holdStalled(stalled);
  for (const end = Date.now() + 60000; (held.ours.length < iterations || Date.now() < end) && held.ours.length < 20000;) {
    held.ours.push((await tap()).total);
    await pause(100);
  }
  connections.stop();
  held.opened = connections.opened;
  await context.close();
  console.log(JSON.stringify(held));
  process.exit(0);
}
for (let i = 0; i < iterations; ++i) {
  const t = await tap();
  result.ours.push(t.total);
  result.answer.push(t.answer);
  result.toEvent.push(t.toEvent);
  result.patch.push(t.patch);
  result.frame.push(t.frame);
  result.floor.push(await local(100000 + i));
  result.roundTrip.push(await roundTrip());
  await page.evaluate(() => new Promise((r) => setTimeout(r, 5)));
}
await context.close();
console.log(JSON.stringify(result));
