// The reference side of bench_person_runtime: MediaPipe's own web solutions (their npm packages'
// WebAssembly build) in headless Chromium, served from 127.0.0.1. Reads a JSON plan from the
// file given as the first argument:
//     {"mediapipe": <node_modules/@mediapipe>, "runs": N,
//      "cases": [{"name", "solution": "selfie"|"faces"|"pose", "options": {...}, "image": <png>,
//                 "reset": bool}]}
// and prints one JSON line {"<name>": [ms of each run], ...}: the time of each `send` of the case's
// image, after three sends to warm up. `reset` forgets the frame before (the pose solution then
// runs its person detector again instead of following the person it found).
import http from 'node:http';
import { readFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, extname } from 'node:path';
import playwright from 'playwright-core';

const plan = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const types = {
  '.js': 'text/javascript', '.wasm': 'application/wasm', '.html': 'text/html',
  '.png': 'image/png', '.data': 'application/octet-stream', '.tflite': 'application/octet-stream',
  '.binarypb': 'application/octet-stream',
};
// The face solution's full-range graph reads the sparse copy of the full-range network; it is
// given the dense file the person model is converted from, so both sides run the same network.
const renamed = { 'face_detection_full_range_sparse.tflite': 'face_detection_full_range.tflite' };
const page = `<!doctype html><meta charset="utf-8"><title>person runtime</title>
<script src="/mp/selfie_segmentation/selfie_segmentation.js"></script>
<script src="/mp/face_detection/face_detection.js"></script>
<script src="/mp/pose/pose.js"></script>`;

const server = http.createServer((request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  let file = null;
  const parts = url.pathname.split('/').filter(Boolean);
  if (parts[0] === 'mp' && parts.length === 3 && !parts[1].includes('..') && !parts[2].includes('..'))
    file = join(plan.mediapipe, parts[1], renamed[parts[2]] || parts[2]);
  else if (parts[0] === 'image' && parts.length === 2 && plan.cases[Number(parts[1])])
    file = plan.cases[Number(parts[1])].image;
  if (url.pathname === '/') {
    response.writeHead(200, { 'content-type': 'text/html' });
    response.end(page);
  } else if (file && existsSync(file)) {
    response.writeHead(200, { 'content-type': types[extname(file)] || 'application/octet-stream' });
    response.end(readFileSync(file));
  } else {
    response.writeHead(404);
    response.end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const address = `http://127.0.0.1:${server.address().port}/`;

const profile = mkdtempSync(join(tmpdir(), 'vx-person-runtime-'));
const args = ['--headless', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--enable-unsafe-swiftshader',
  '--use-angle=swiftshader'];
// Chromium's sandbox does not start for root.
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const context = await playwright.chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium', headless: true, args,
});
try {
  const tab = context.pages()[0] || await context.newPage();
  tab.on('pageerror', (error) => process.stderr.write(`person_runtime page: ${error}\n`));
  await tab.goto(address);
  const result = await tab.evaluate(async ({ cases, runs }) => {
    const made = {};
    const solutionOf = async (c) => {
      const key = c.solution + JSON.stringify(c.options);
      if (made[key]) return made[key];
      const locateFile = (file) => `/mp/${{ selfie: 'selfie_segmentation', faces: 'face_detection', pose: 'pose' }[c.solution]}/${file}`;
      const Kind = { selfie: window.SelfieSegmentation, faces: window.FaceDetection, pose: window.Pose }[c.solution];
      const solution = new Kind({ locateFile });
      solution.setOptions(c.options);
      solution.onResults(() => {});
      await solution.initialize();
      made[key] = solution;
      return solution;
    };
    const times = {};
    for (let k = 0; k < cases.length; ++k) {
      const c = cases[k];
      const image = new Image();
      image.src = `/image/${k}`;
      await image.decode();
      const solution = await solutionOf(c);
      const once = async () => {
        if (c.reset) solution.reset();
        const start = performance.now();
        await solution.send({ image });
        return performance.now() - start;
      };
      for (let i = 0; i < 3; ++i) await once();
      times[c.name] = [];
      for (let i = 0; i < runs; ++i) times[c.name].push(await once());
    }
    return times;
  }, { cases: plan.cases.map(({ name, solution, options, reset }) => ({ name, solution, options, reset })), runs: plan.runs });
  process.stdout.write(`${JSON.stringify(result)}\n`);
} finally {
  await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
