// The editor with a mouse, a keyboard and a touch screen, in the real app in headless Chromium:
// moving a segment and getting out of it, a pinch, the undo and escape keys, the wheel, the
// middle button and Space, and the brush's circle; at a desktop window's size and a phone's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { missing, session, openApp, screenshot, eventually, settled } from '../platform/ui/browser/harness.mjs';

// A photo where the default person model finds nobody: the editor opens at once; and one where
// it finds someone, made tiny here.
const photo = 'coffee.png';
const portrait = 'astronaut.png';
const photos = process.env.VX_SAMPLE_PHOTOS || '';
const why = missing('VX_APP') ||
  ([photo, portrait].every((name) => existsSync(join(photos, name))) ? null : 'the sample photos are not in VX_SAMPLE_PHOTOS (scripts/install-deps.sh fetches them)');
// The object model a tap runs takes a while on a small machine.
const tapTime = 120000;
const desktop = { width: 1440, height: 900 };
const phone = { width: 390, height: 844 };

const app = session({ app: true, skip: why });
let page;
let cdp;
let files;

before(() => {
  if (why) return;
  files = mkdtempSync(join(tmpdir(), 'vx-editor-photos-'));
  copyFileSync(join(photos, photo), join(files, photo));
});

after(() => {
  if (files) rmSync(files, { recursive: true, force: true });
});

/// Fingers on the screen, as the touch screen reports them: `points` are the fingers down after
/// the event, each [x, y].
async function touch(type, points) {
  await cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points.map(([x, y], id) => ({ x, y, id })) });
}

async function touchTap(x, y) {
  await touch('touchStart', [[x, y]]);
  await touch('touchEnd', []);
}

async function touchTapOn(locator) {
  const box = await locator.boundingBox();
  await touchTap(box.x + box.width / 2, box.y + box.height / 2);
}

const canvas = () => page.getByRole('img', { name: 'Drawing canvas' });

/// What the editor shows: the canvas's box, the photo's and the marks' image views by tag, the
/// zoom and the scroll position.
async function editor() {
  return canvas().evaluate((el) => {
    const rect = (e) => { const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; };
    const views = {};
    for (const img of el.parentElement.querySelectorAll('img.vx-canvas-image'))
      views[img.dataset.tag] = { box: rect(img), loaded: img.complete && img.naturalWidth > 0, src: img.getAttribute('src') };
    return { box: rect(el), views, zoom: Number(el.dataset.zoom), offset: (el.dataset.offset || '0 0').split(' ').map(Number) };
  });
}

async function photoShown() {
  assert.ok(await eventually(async () => (await editor()).views[9910]?.loaded, 30000), 'the photo is shown');
}

/// Strokes painted with the mouse across the middle of the photo.
async function paint() {
  const [x, y, w, h] = (await editor()).box;
  await page.mouse.move(x + w * 0.3, y + h * 0.5);
  await page.mouse.down();
  for (let i = 1; i <= 8; ++i) await page.mouse.move(x + w * (0.3 + i * 0.04), y + h * 0.5);
  await page.mouse.up();
  assert.ok(await eventually(async () => (await editor()).views[9912]?.loaded, 30000), 'the stroke is marked');
}

/// From the editor with the Tap tool: taps the cup and waits for its candidates.
async function candidates(how) {
  await page.getByRole('button', { name: 'Tap' }).click();
  const [x, y, w, h] = (await editor()).box;
  if (how === 'touch') await touchTap(x + w * 0.5, y + h * 0.45);
  else await page.mouse.click(x + w * 0.5, y + h * 0.45);
  await page.getByRole('button', { name: 'Move' }).waitFor({ timeout: tapTime });
  await settled(page);
}

/// While a segment is moved: the photo still fills the canvas, the tool bar lies under it, the
/// lifted segment and its two buttons lie over the photo, and Back and both buttons take presses.
async function movingLaidOut(where) {
  const cancel = page.getByRole('button', { name: 'Cancel' });
  await cancel.waitFor();
  await settled(page);
  // The canvas's size reaches the app through the page; right after the window was resized the
  // layout may still be the earlier size's for a moment, so the test waits for it to agree.
  const look = () => page.evaluate(() => {
    const rect = (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; };
    const reaches = (e) => {
      const r = e.getBoundingClientRect();
      const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return Boolean(top && e.contains(top));
    };
    const button = (name) => [...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === name &&
      b.getBoundingClientRect().width > 0);
    const canvas = document.querySelector('.vx-canvas');
    const photo = canvas.parentElement.querySelector('img.vx-canvas-image[data-tag="9910"]');
    const tap = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Tap');
    const back = document.querySelector('.vx-back:not([hidden])');
    return {
      canvas: rect(canvas),
      photo: photo && rect(photo),
      tools: rect(tap),
      pieces: [...document.querySelectorAll('[data-positioned]')].map(rect),
      back: back ? reaches(back) : 'no Back',
      cancel: reaches(button('Cancel')),
      confirm: reaches(button('Confirm')),
    };
  });
  const fits = (seen) => seen.canvas.height > 100 && seen.photo && Math.abs(seen.photo.height - seen.canvas.height) < 2 &&
    seen.pieces.every((piece) => piece.x + piece.width <= seen.canvas.x + seen.canvas.width + 1 &&
      piece.y + piece.height <= seen.canvas.y + seen.canvas.height + 1);
  let seen;
  await eventually(async () => fits(seen = await look()), 15000);
  const why = `${where}: ` + JSON.stringify(seen);
  assert.ok(seen.canvas.height > 100 && seen.photo && Math.abs(seen.photo.height - seen.canvas.height) < 2, 'the photo fills the canvas ' + why);
  assert.ok(seen.tools.y >= seen.canvas.y + seen.canvas.height || seen.tools.x >= seen.canvas.x + seen.canvas.width,
    'the tool bar lies under the photo, or beside it ' + why);
  assert.ok(seen.pieces.length >= 2, 'the segment and its border are shown ' + why);
  for (const piece of seen.pieces) {
    assert.ok(piece.x >= seen.canvas.x - 1 && piece.y >= seen.canvas.y - 1 &&
      piece.x + piece.width <= seen.canvas.x + seen.canvas.width + 1 &&
      piece.y + piece.height <= seen.canvas.y + seen.canvas.height + 1, 'the segment lies over the photo ' + why);
  }
  assert.deepEqual([seen.back, seen.cancel, seen.confirm], [true, true, true], 'Back, Cancel and Confirm take presses ' + why);
}

test('the editor opens over a photo added from the home screen', { skip: why || false }, async () => {
  page = await openApp(app.context, app.server);
  cdp = await app.context.newCDPSession(page);
  await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
  await page.setViewportSize(desktop);
  const onboarding = page.getByRole('dialog');
  await onboarding.getByRole('button', { name: /Get started/ }).click({ timeout: 60000 });
  await onboarding.getByRole('button', { name: /Search engine/ }).click();
  await onboarding.getByRole('button', { name: 'Continue' }).click();
  await onboarding.getByRole('button', { name: /People in the background/ }).click();
  await onboarding.getByRole('heading', { name: 'Clear the crowd behind you' }).waitFor();
  await onboarding.getByRole('button', { name: 'Continue' }).click();
  await onboarding.waitFor({ state: 'detached' });
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Add photos' }).click();
  await (await chooser).setFiles([join(files, photo)]);
  await page.getByRole('button', { name: 'Photo ' + photo }).click();
  await page.getByRole('heading', { name: 'Drawing' }).waitFor({ timeout: 60000 });
  await photoShown();
  // A photo with transparency shows it: the photo lies over a checkerboard.
  const under = await canvas().evaluate((el) => getComputedStyle(el.parentElement.querySelector('img[data-tag="9910"]')).backgroundImage);
  assert.match(under, /conic-gradient/, 'a checkerboard under the photo');
  for (const size of [desktop, phone]) {
    await page.setViewportSize(size);
    await settled(page);
    await screenshot(page, `editor-${size.width}x${size.height}`);
  }
  await page.setViewportSize(desktop);
  let shown;
  assert.ok(await eventually(async () => (shown = (await editor()).views[9910].box)[3] >= 0.7 * desktop.height, 10000),
    'at 1440 × 900 the photo takes most of the window\'s height: ' + JSON.stringify(shown));
});

/// The largest photo shown on the screen (an image of the photo, not a thumbnail), [x, y, w, h].
async function largestPhoto() {
  return page.evaluate(() => [...document.querySelectorAll('img.vx-image')]
    .map((img) => { const r = img.getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })
    .sort((a, b) => b[2] * b[3] - a[2] * a[3])[0]);
}

test('a segment being moved keeps the editor usable: cancelled and confirmed with the mouse, left with Escape, through a reload, and with a touch', { skip: why || false }, async () => {
  await candidates('mouse');
  await screenshot(page, 'editor-candidates-1440x900');
  // Escape closes the candidates' card.
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'Move' }).waitFor({ state: 'detached' });

  await candidates('mouse');
  await page.getByRole('button', { name: 'Move' }).click();
  await movingLaidOut('moving, 1440 × 900');
  await screenshot(page, 'editor-moving-1440x900');
  await page.getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('button', { name: 'Cancel' }).waitFor({ state: 'detached' });

  // A reload shows the move as it was, laid out the same; Escape cancels it.
  await candidates('mouse');
  await page.getByRole('button', { name: 'Move' }).click();
  await page.getByRole('button', { name: 'Cancel' }).waitFor();
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
  await photoShown();
  await movingLaidOut('after a reload');
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'Cancel' }).waitFor({ state: 'detached' });

  // Dragged and confirmed: the segment lies at its new place (the moved segments' view), and
  // Ctrl+Z takes the move back.
  await candidates('mouse');
  await page.getByRole('button', { name: 'Move' }).click();
  await movingLaidOut('moving again');
  const border = await page.locator('[data-positioned].vx-fill').boundingBox();
  await page.mouse.move(border.x + border.width / 2, border.y + border.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 6; ++i) await page.mouse.move(border.x + border.width / 2 + i * 10, border.y + border.height / 2 + i * 3);
  await page.mouse.up();
  assert.ok(await eventually(async () => {
    const moved = await page.locator('[data-positioned].vx-fill').boundingBox();
    return moved && moved.x > border.x + 40;
  }), 'the segment follows the drag');
  await page.getByRole('button', { name: 'Confirm' }).click();
  await page.getByRole('button', { name: 'Confirm' }).waitFor({ state: 'detached' });
  assert.ok(await eventually(async () => (await editor()).views[9911]?.loaded, 30000), 'the moved segment is shown');
  await page.locator('body').click({ position: { x: 5, y: 300 } });
  await page.keyboard.press('Control+z');
  assert.ok(await eventually(async () => !(await editor()).views[9911], 30000), 'Ctrl+Z takes the move back');

  // On a phone, with a finger.
  await page.setViewportSize(phone);
  await settled(page);
  await candidates('touch');
  await touchTapOn(page.getByRole('button', { name: 'Move' }));
  await movingLaidOut('moving, 390 × 844');
  await screenshot(page, 'editor-moving-390x844');
  await touchTapOn(page.getByRole('button', { name: 'Cancel' }));
  await page.getByRole('button', { name: 'Cancel' }).waitFor({ state: 'detached' });
  await page.setViewportSize(desktop);
  await settled(page);
});

test('Ctrl+Z and ⌘Z undo the last stroke', { skip: why || false }, async () => {
  await page.getByRole('button', { name: 'Brush, 30 points' }).click();
  for (const keys of ['Control+z', 'Meta+z']) {
    await paint();
    await page.keyboard.press(keys);
    assert.ok(await eventually(async () => !(await editor()).views[9912], 30000), `${keys} undid the stroke`);
  }
});

test('a pinch on a touch screen zooms about its middle and draws nothing', { skip: why || false }, async () => {
  await page.setViewportSize(phone);
  await settled(page);
  await page.getByRole('button', { name: 'Brush, 30 points' }).click();
  const before = await editor();
  assert.equal(before.zoom, 1);
  const [x, y, w, h] = before.box;
  const cx = x + w / 2, cy = y + h / 2;
  // One finger lands (and starts a stroke), the second follows, and they spread apart.
  await touch('touchStart', [[cx - 20, cy]]);
  await touch('touchMove', [[cx - 24, cy]]);
  await touch('touchStart', [[cx - 24, cy], [cx + 20, cy]]);
  for (let i = 1; i <= 10; ++i) await touch('touchMove', [[cx - 24 - i * 6, cy], [cx + 20 + i * 6, cy]]);
  await touch('touchEnd', [[cx + 80, cy]]);
  await touch('touchEnd', []);
  let after;
  assert.ok(await eventually(async () => (after = await editor()).zoom > 1.5, 10000), 'zoomed in: ' + JSON.stringify(after));
  assert.equal(after.views[9912], undefined, 'nothing was marked');
  assert.equal(await page.getByRole('button', { name: 'Continue' }).isEnabled(), false, 'nothing to erase');
  // Zoomed about the middle: the middle of the photo stays in the middle.
  const middle = (after.offset[0] + w / 2) / (after.zoom * w);
  assert.ok(Math.abs(middle - 0.5) < 0.05, 'about the middle: ' + JSON.stringify(after));
  await page.setViewportSize(desktop);
  await settled(page);
});

test('the wheel pans once Ctrl and the wheel zoomed in; the middle button and Space with a drag pan and draw nothing', { skip: why || false }, async () => {
  await page.getByRole('button', { name: 'Brush, 30 points' }).click();
  // Back to the whole photo first.
  let state = await editor();
  let [x, y, w, h] = state.box;
  await page.mouse.move(x + w / 2, y + h / 2);
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, 1000);
  await page.keyboard.up('Control');
  assert.ok(await eventually(async () => (await editor()).zoom === 1), 'zoomed out');
  await page.mouse.wheel(0, 120);
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, -200 * Math.log(2));
  await page.keyboard.up('Control');
  assert.ok(await eventually(async () => Math.abs((state = await editor()).zoom - 2) < 1e-3), 'zoomed to 2: ' + JSON.stringify(state));
  [x, y, w, h] = state.box;
  assert.ok(Math.abs(state.offset[0] - w / 2) < 2 && Math.abs(state.offset[1] - h / 2) < 2,
    'the wheel before the zoom moved nothing, and the zoom kept the middle: ' + JSON.stringify(state));
  await page.mouse.wheel(0, 40);
  assert.ok(await eventually(async () => Math.abs((await editor()).offset[1] - (h / 2 + 40)) < 2), 'the wheel pans');

  const drags = [
    ['the middle button', async () => { await page.mouse.down({ button: 'middle' }); }, async () => { await page.mouse.up({ button: 'middle' }); }],
    ['Space', async () => { await page.keyboard.down(' '); await page.mouse.down(); }, async () => { await page.mouse.up(); await page.keyboard.up(' '); }],
  ];
  for (const [how, down, up] of drags) {
    const from = await editor();
    await page.mouse.move(x + w / 2, y + h / 2);
    await down();
    for (let i = 1; i <= 5; ++i) await page.mouse.move(x + w / 2 - i * 8, y + h / 2);
    await up();
    assert.ok(await eventually(async () => Math.abs((await editor()).offset[0] - (from.offset[0] + 40)) < 2), `${how} with a drag pans`);
    assert.equal((await editor()).views[9912], undefined, `${how} with a drag draws nothing`);
  }
});

test('a circle of the brush\'s size follows the pointer over the photo', { skip: why || false }, async () => {
  for (const [name, width] of [['Brush, 30 points', 30], ['Brush, 60 points', 60]]) {
    await page.getByRole('button', { name }).click();
    const state = await editor();
    const [x, y, w, h] = state.box;
    await page.mouse.move(x + w * 0.4, y + h * 0.4);
    await page.mouse.move(x + w * 0.5, y + h * 0.5);
    let seen;
    assert.ok(await eventually(async () => {
      seen = await page.evaluate(() => {
        const circle = document.querySelector('.vx-brush-cursor');
        const r = circle.getBoundingClientRect();
        return { hidden: circle.hidden, box: [r.x, r.y, r.width, r.height], cursor: getComputedStyle(document.querySelector('.vx-canvas')).cursor };
      });
      return !seen.hidden && Math.abs(seen.box[2] - width * state.zoom) < 1;
    }), `the ${width}-point brush's circle: ` + JSON.stringify(seen));
    assert.ok(Math.abs(seen.box[0] + seen.box[2] / 2 - (x + w * 0.5)) < 1 && Math.abs(seen.box[1] + seen.box[3] / 2 - (y + h * 0.5)) < 1, 'under the pointer');
    assert.equal(seen.cursor, 'none', 'in place of the arrow');
  }
  await page.getByRole('button', { name: 'Tap' }).click();
  const [x, y, w, h] = (await editor()).box;
  await page.mouse.move(x + w * 0.3, y + h * 0.3);
  assert.ok(await eventually(() => page.evaluate(() => document.querySelector('.vx-brush-cursor').hidden)), 'no circle for the Tap tool');
});

test('"Erasing…" and the result\'s buttons take turns, never shown over each other', { skip: why || false }, async () => {
  await page.getByRole('button', { name: 'Brush, 30 points' }).click();
  await paint();
  // Watched frame by frame from the press on, until the result's buttons rest.
  const watch = page.evaluate(() => new Promise((resolve) => {
    const shown = (el) => {
      if (!el || !el.getClientRects().length) return 0;
      let opacity = 1;
      for (let e = el; e; e = e.parentElement) {
        const style = getComputedStyle(e);
        if (style.visibility === 'hidden') return 0;
        opacity *= Number(style.opacity);
      }
      return opacity;
    };
    const both = [];
    // The buttons wait, hidden, while the erase runs ("Erasing…" shows unless it is over first).
    let waited = false;
    const end = performance.now() + 170000;
    const frame = () => {
      const erasing = shown([...document.querySelectorAll('.vx-text')].find((t) => t.textContent === 'Erasing…'));
      const edit = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Edit again');
      const actions = shown(edit);
      waited ||= Boolean(edit) && actions < 0.5;
      if (erasing > 0.05 && actions > 0.05) both.push([erasing, actions]);
      if ((waited && erasing === 0 && actions === 1) || performance.now() > end) resolve({ waited, both, actions });
      else requestAnimationFrame(frame);
    };
    frame();
  }));
  await page.getByRole('button', { name: 'Continue' }).click();
  const seen = await watch;
  assert.ok(seen.waited, 'the buttons waited for the erase');
  assert.equal(seen.actions, 1, 'the buttons came');
  assert.deepEqual(seen.both.slice(0, 5), [], 'never both at once');
  let shown;
  assert.ok(await eventually(async () => (shown = await largestPhoto())[3] >= 0.7 * desktop.height, 10000),
    'at 1440 × 900 the result takes most of the window\'s height: ' + JSON.stringify(shown));
  for (const size of [desktop, phone]) {
    await page.setViewportSize(size);
    await settled(page);
    await screenshot(page, `result-${size.width}x${size.height}`);
  }
  await page.setViewportSize(desktop);
  await page.getByRole('button', { name: 'Close' }).click();
  await page.getByRole('heading', { name: 'Erase anything' }).waitFor();
});

/// Back, screen by screen, to the home screen.
async function backToHome() {
  const home = page.getByRole('heading', { name: 'Erase anything' });
  assert.ok(await eventually(async () => {
    if (await home.isVisible()) return true;
    const back = page.getByRole('button', { name: /^(Back|Close)$/ }).filter({ visible: true });
    if (await back.count()) await back.first().click({ timeout: 2000 }).catch(() => null);
    return false;
  }, 30000), 'back on the home screen');
}

test('a tiny photo in the people step is shown as large as its room, its count on one line', { skip: why || false }, async () => {
  await backToHome();
  // The portrait at 64 × 64, scaled down by the browser.
  const tiny = Buffer.from(await page.evaluate(async (bytes) => {
    const bitmap = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(64, 64);
    canvas.getContext('2d').drawImage(bitmap, 0, 0, 64, 64);
    return [...new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer())];
  }, [...readFileSync(join(photos, portrait))]));
  await page.getByLabel('Photo files').setInputFiles({ name: 'tiny.png', mimeType: 'image/png', buffer: tiny });
  for (const size of [phone, desktop]) {
    await page.setViewportSize(size);
    await page.getByRole('button', { name: 'Photo tiny.png' }).click();
    const badge = page.getByText('1 of 1 selected');
    await badge.waitFor({ timeout: tapTime });
    await settled(page);
    let seen;
    assert.ok(await eventually(async () => {
      seen = await badge.evaluate((el) => {
        const photo = [...document.querySelectorAll('img.vx-image')].find((img) => img.closest('.vx-layer-frame, .vx-image-frame, .vx-layered') && img.getBoundingClientRect().width > 100);
        const r = el.getBoundingClientRect();
        const p = photo && photo.getBoundingClientRect();
        const style = getComputedStyle(el);
        return { badge: [r.x, r.y, r.width, r.height], photo: p && [p.x, p.y, p.width, p.height],
          text: r.height - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom), lineHeight: parseFloat(style.lineHeight) || 16 };
      });
      return seen.photo && seen.text < 1.5 * seen.lineHeight;
    }), `at ${size.width} × ${size.height} the photo takes its room and the count keeps to one line: ` + JSON.stringify(seen));
    assert.ok(seen.photo[2] >= Math.min(size.width - 64, 300), 'the photo is shown large: ' + JSON.stringify(seen));
    if (size === desktop)
      assert.ok(seen.photo[3] >= 0.7 * desktop.height, 'at 1440 × 900 the photo takes most of the window\'s height: ' + JSON.stringify(seen));
    await screenshot(page, `people-tiny-${size.width}x${size.height}`);
    await backToHome();
  }
});
