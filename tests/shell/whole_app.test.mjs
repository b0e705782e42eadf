// The whole app in headless Chromium, as a person meets it: the real executable on a free port of
// 127.0.0.1 over a fresh data folder, the page driven by roles and accessible names only.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, utimesSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { missing, session, startApp, openApp, screenshot, eventually, settled, restingBox, setVisibility } from '../platform/ui/browser/harness.mjs';

// One photo where the default person model finds someone, one where it finds nobody.
const withPerson = 'astronaut.png';
const withNobody = 'coffee.png';
const photos = process.env.VX_SAMPLE_PHOTOS || '';
const why = missing('VX_APP') ||
  ([withPerson, withNobody].every((name) => existsSync(join(photos, name))) ? null
    : 'the sample photos are not in VX_SAMPLE_PHOTOS (scripts/install-deps.sh fetches them)') ||
  (hasSqlite() ? null : 'the sqlite3 program is not installed (scripts/install-deps.sh)');

function hasSqlite() {
  try {
    execFileSync('sqlite3', ['-version']);
    return true;
  } catch (error) {
    return false;
  }
}

// An erase on the device takes a while on a small machine.
const eraseTime = 180000;
// So does the object model a tap in the editor runs: half a minute under a sanitizer on two busy cores.
const tapTime = 120000;

// The files a person adds carry this date, which the library takes as the photo's.
const takenAt = new Date('2001-02-03T04:05:06Z');

const app = session({ app: true, skip: why });
let page;
let files;

/// The library's photos as its database holds them, oldest first.
function library() {
  const rows = execFileSync('sqlite3', ['-json', join(app.server.data, 'PhotoLibrary', 'Photos.sqlite'),
    'SELECT local_identifier AS id, original_filename AS name, creation_date AS created, ' +
    'adjustment_format_identifier AS format, length(adjustment_data) AS adjustment, rendered_file AS rendered ' +
    'FROM assets ORDER BY added_date']).toString().trim();
  return (rows ? JSON.parse(rows) : []).map((row) => ({ ...row, created: new Date(row.created / 1e6) }));
}

/// Whether an unsaved result is kept in the data folder.
function resultKept() {
  const find = (folder) => readdirSync(folder, { withFileTypes: true }).some((entry) =>
    entry.isDirectory() ? find(join(folder, entry.name)) : entry.name === 'manifest.plist' && folder.endsWith('PendingResult'));
  return find(app.server.data);
}

/// The pixels of the photo on the result screen, between the stage indicator and its buttons.
async function resultPhoto() {
  const top = await page.getByRole('group', { name: /Photo.*Finished/ }).boundingBox();
  const bottom = await page.getByRole('button', { name: 'Edit again' }).boundingBox();
  const y = top.y + top.height;
  return page.screenshot({ clip: { x: 0, y, width: 430, height: bottom.y - y } });
}

/// From the home screen: picks the portrait and opens the editor over it, through the people
/// step while someone is found in it. Once the portrait was saved as an edit of itself, nobody is
/// left in it and the editor opens at once, with nothing marked.
async function openEditorOnPortrait() {
  await page.getByRole('button', { name: 'Photo ' + withPerson }).click();
  const drawing = page.getByRole('heading', { name: 'Drawing' });
  const people = page.getByRole('heading', { name: 'Who should go?' });
  const continueButton = page.getByRole('button', { name: 'Continue' });
  assert.ok(await eventually(async () => {
    if (await drawing.isVisible()) return true;
    // Only the people step's own "Continue", pressed as that element: a locator would find the
    // editor's "Continue" once the editor comes in, and that one starts the erase.
    if (await people.isVisible() && !await drawing.count()) {
      // A patch may replace the button between these reads; the next round finds the new one.
      const button = await continueButton.elementHandle({ timeout: 2000 }).catch(() => null);
      if (button && await button.isEnabled().catch(() => false)) await button.click({ timeout: 2000 }).catch(() => null);
    }
    return false;
  }, 60000), 'the editor opens');
}

/// The result screen at a phone's widths: its row of actions lies centred on the screen, and the
/// top bar's controls keep their padding from the window's edges.
async function resultLayout() {
  const phone = page.viewportSize();
  const row = ['Edit again', 'View before', 'Share'].map((name) => page.getByRole('button', { name }));
  const close = page.getByRole('button', { name: 'Close' });
  const retry = page.getByRole('button', { name: 'Try again' });
  for (const width of [390, 430]) {
    await page.setViewportSize({ width, height: phone.height });
    await settled(page);
    const boxes = await Promise.all(row.map((button) => button.boundingBox()));
    const left = Math.min(...boxes.map((box) => box.x));
    const right = Math.max(...boxes.map((box) => box.x + box.width));
    const where = `at ${width} px: ` + JSON.stringify(boxes);
    assert.ok(Math.abs((left + right) / 2 - width / 2) <= 2, 'the row of actions is centred ' + where);
    const [first, last] = [await close.boundingBox(), await retry.boundingBox()];
    assert.ok(first.x >= 16, '"Close" keeps its padding from the left edge: ' + JSON.stringify(first));
    assert.ok(last.x + last.width <= width - 16, '"Try again" keeps its padding from the right edge: ' + JSON.stringify(last));
    await screenshot(page, `11b-result-${width}`);
  }
  await page.setViewportSize(phone);
  await settled(page);
}

/// From the result or the home screen: picks the portrait again, takes the person found (or
/// marks something with a stroke when nobody is left) and erases it.
async function eraseFromHome() {
  const close = page.getByRole('button', { name: 'Close' }).filter({ visible: true });
  if (await close.count()) await close.first().click();
  await page.getByRole('heading', { name: 'Erase anything' }).waitFor();
  await openEditorOnPortrait();
  const continueButton = page.getByRole('button', { name: 'Continue' });
  const canvas = page.getByRole('img', { name: 'Drawing canvas' });
  await continueButton.click({ trial: true, timeout: 5000 }).catch(async () => {
    await photoShown(canvas);
    const [x, y, width, height] = (await canvasImages(canvas))[9910].box;
    await page.getByRole('button', { name: 'Brush, 30 points' }).click();
    await page.mouse.move(x + width * 0.3, y + height * 0.5);
    await page.mouse.down();
    for (let i = 1; i <= 10; ++i) await page.mouse.move(x + width * (0.3 + i * 0.03), y + height * 0.5);
    await page.mouse.up();
  });
  await erase();
}

/// From the editor: back, through the people step, to the home screen.
async function backToHome() {
  const home = page.getByRole('heading', { name: 'Erase anything' });
  assert.ok(await eventually(async () => {
    if (await home.isVisible()) return true;
    const back = page.getByRole('button', { name: 'Back' }).filter({ visible: true });
    if (await back.count()) await back.first().click({ timeout: 2000 }).catch(() => null);
    return false;
  }, 30000), 'back on the home screen');
}

/// From the editor: erases what is marked and waits for the result.
async function erase() {
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByRole('heading', { name: 'Result' }).waitFor();
  await page.getByRole('button', { name: 'Save' }).click({ trial: true, timeout: eraseTime });
}

before(async () => {
  if (why) return;
  files = mkdtempSync(join(tmpdir(), 'vx-app-photos-'));
  for (const name of [withPerson, withNobody]) {
    copyFileSync(join(photos, name), join(files, name));
    utimesSync(join(files, name), takenAt, takenAt);
  }
});

after(async () => {
  if (files) rmSync(files, { recursive: true, force: true });
});

/// Whether the before-and-after example on screen rests with its wipe run (`slide`: on that
/// slide of the welcome slideshow, and on it alone): nothing moves, and the divider that crosses
/// the photo, which starts at its leading edge, lies past its middle.
function wipeHasRun(slide) {
  const example = [...document.querySelectorAll('[aria-label="An example photo before and after an erase"]')]
    .filter((el) => el.getBoundingClientRect().width > 0).pop();
  if (!example || document.querySelector('[data-transition]') || document.getAnimations().some((a) =>
    a.playState === 'running' && a.effect.getComputedTiming().endTime !== Infinity)) return false;
  const slides = [...example.querySelectorAll('[data-explicit-id]')];
  if (slide !== null && (slides.length !== 1 || slides[0].dataset.explicitId !== String(slide))) return false;
  const box = example.getBoundingClientRect();
  const dividers = [...example.querySelectorAll('*')].filter((el) => el.style.transform.startsWith('translate'));
  return dividers.length > 0 && dividers.every((el) => {
    const r = el.getBoundingClientRect();
    return r.x + r.width / 2 - box.x > box.width / 2;
  });
}

test('a first launch shows the onboarding, and going through it leads to the home screen', { skip: why || false }, async () => {
  page = await openApp(app.context, app.server);
  // The start-up figure follows the first page served.
  assert.match(await app.server.waitForLine(/^First page served \d+ ms after start$/), /\d+ ms/);

  const onboarding = page.getByRole('dialog');
  await onboarding.getByRole('heading', { name: 'Erase anything. Keep the moment.' }).waitFor();
  // The slideshow moves on by itself: taken on its first slide with the wipe run, and taken again
  // when the next slide came in before the screenshot was done.
  assert.ok(await eventually(async () => {
    await page.waitForFunction(wipeHasRun, 0, { timeout: 60000 });
    await screenshot(page, '01-welcome');
    return page.evaluate(wipeHasRun, 0);
  }, 120000), 'the welcome screen shown on its first slide, at rest');
  await onboarding.getByRole('button', { name: /Get started/ }).click();

  await onboarding.getByRole('heading', { name: 'Where did you hear about Vestrix?' }).waitFor();
  const next = onboarding.getByRole('button', { name: 'Continue' });
  assert.equal(await next.isEnabled(), false, 'no answer chosen yet');
  await onboarding.getByRole('button', { name: /Search engine/ }).click();
  // A click waits for the button to be enabled by the answer.
  await next.click({ trial: true });
  await screenshot(page, '02-source-question');
  // On a desktop window the screens lie within the host's safe area; the bar with "Continue"
  // stays at the foot of the screen however short the window, over the answers scrolling by.
  const phone = page.viewportSize();
  for (const [width, height] of [[1280, 800], [1280, 600]]) {
    await page.setViewportSize({ width, height });
    const foot = async () => {
      const box = await next.boundingBox();
      return box && box.y + box.height <= height && box.y + box.height > height - 120 ? box : null;
    };
    assert.ok(await eventually(foot), `"Continue" at the foot of a ${width} × ${height} window: ` + JSON.stringify(await next.boundingBox()));
    // The screen's backdrop, inside its scroll view, still shows in the margins of the safe area.
    const [cover, backdrop] = await onboarding.evaluate((dialog) => {
      const fill = [...dialog.querySelectorAll('.vx-scroll > .vx-background.vx-fill')].pop();
      return [getComputedStyle(dialog).backgroundColor, fill && getComputedStyle(fill).backgroundColor];
    });
    assert.equal(cover, backdrop, "the backdrop's colour in the safe area's margins");
    await screenshot(page, `02b-source-question-${width}x${height}`);
  }
  await page.setViewportSize(phone);
  await next.click();

  await onboarding.getByRole('heading', { name: 'What do you want to remove?' }).waitFor();
  await screenshot(page, '03-intent-question');
  await onboarding.getByRole('button', { name: /People in the background/ }).click();

  await onboarding.getByRole('heading', { name: 'Clear the crowd behind you' }).waitFor();
  // Its example sweeps from the photo before to the one after once, a moment after it appears.
  await page.waitForFunction(wipeHasRun, null, { timeout: 30000 });
  await screenshot(page, '04-example');
  await onboarding.getByRole('button', { name: 'Continue' }).click();

  await onboarding.waitFor({ state: 'detached' });
  await page.getByRole('heading', { name: 'Erase anything' }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Settings' }).isEnabled(), true);
  await screenshot(page, '05-home');
});

test('"Add photos" adds the chosen files to the library', { skip: why || false }, async () => {
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Add photos' }).click();
  await (await chooser).setFiles([join(files, withPerson), join(files, withNobody)]);
  await page.getByRole('status').filter({ hasText: 'Added 2 photos.' }).waitFor();
  for (const name of [withPerson, withNobody])
    await page.getByRole('button', { name: 'Photo ' + name }).waitFor();
  await page.waitForFunction(() => [...document.querySelectorAll('.vx-picker-grid img')]
    .every((img) => img.complete && img.naturalWidth > 0));
  await screenshot(page, '06-photos-added');
});

/// The canvas's image views shown in the page, by tag, with their boxes and whether they loaded.
async function canvasImages(canvas) {
  return canvas.locator('xpath=..').locator('img.vx-canvas-image').evaluateAll((images) =>
    Object.fromEntries(images.map((img) => {
      const r = img.getBoundingClientRect();
      return [img.dataset.tag, { loaded: img.complete && img.naturalWidth > 0, src: img.getAttribute('src'), box: [r.x, r.y, r.width, r.height] }];
    })));
}

/// Waits until the canvas shows the photo, its image view loaded.
async function photoShown(canvas) {
  assert.ok(await eventually(async () => (await canvasImages(canvas))[9910]?.loaded, 30000), 'the photo is shown');
}

test('in the editor over a photo where nobody is found, a stroke painted with the mouse marks the photo', { skip: why || false }, async () => {
  await page.getByRole('button', { name: 'Photo ' + withNobody }).click();
  await page.getByRole('heading', { name: 'Drawing' }).waitFor({ timeout: 60000 });
  const proceed = page.getByRole('button', { name: /^(Erase|Continue)$/ }).filter({ visible: true }).last();
  assert.equal(await proceed.isEnabled(), false, 'nothing marked yet');

  // The canvas took its size in the page and shows the photo over it; once the photo is there
  // the canvas takes the photo's fitted size, in the middle of its box.
  const canvas = page.getByRole('img', { name: 'Drawing canvas' });
  const photo = 9910, fill = 9912;
  assert.ok(await eventually(async () => (await canvasImages(canvas))[photo]?.loaded, 30000), 'the photo is shown');
  let box, shown;
  assert.ok(await eventually(async () => {
    box = await canvas.boundingBox();
    shown = (await canvasImages(canvas))[photo].box;
    return Math.abs(shown[0] - box.x) < 1 && Math.abs(shown[1] - box.y) < 1;
  }, 10000), 'the photo lies at the canvas: ' + JSON.stringify([box, shown]));
  assert.ok(box.width > 100 && box.height > 100, 'the canvas has a size: ' + JSON.stringify(box));
  const area = await canvas.locator('xpath=../..').boundingBox();
  assert.ok(Math.abs(box.x + box.width / 2 - (area.x + area.width / 2)) < 1 &&
    Math.abs(box.y + box.height / 2 - (area.y + area.height / 2)) < 1, 'in the middle of its box: ' + JSON.stringify([box, area]));
  assert.ok(shown[2] <= box.width + 1 && shown[3] <= box.height + 1, 'the photo fits the canvas');
  assert.ok(Math.abs(shown[2] - box.width) < 1 || Math.abs(shown[3] - box.height) < 1, 'the photo fills it one way');
  // coffee.png is 600 × 400.
  assert.ok(Math.abs(shown[2] / shown[3] - 1.5) < 0.02, 'at the photo\'s shape: ' + JSON.stringify(shown));
  await screenshot(page, '06b-editor-photo');

  await page.getByRole('button', { name: 'Brush, 30 points' }).click();
  const [x, y, w, h] = shown;
  await page.mouse.move(x + w * 0.2, y + h * 0.5);
  await page.mouse.down();
  for (let i = 1; i <= 12; ++i) await page.mouse.move(x + w * (0.2 + i * 0.05), y + h * (0.5 - i * 0.015));
  await page.mouse.up();

  await proceed.click({ trial: true, timeout: 30000 });
  assert.equal(await proceed.isEnabled(), true, 'something to erase now');
  assert.ok(await eventually(async () => (await canvasImages(canvas))[fill]?.loaded, 30000), 'the marked area is shown');
  const images = await canvasImages(canvas);
  assert.deepEqual(images[fill].box.map(Math.round), shown.map(Math.round), 'the marked area lies over the photo');
  await screenshot(page, '06c-editor-marked');
  await backToHome();
});

/// The editor's canvas as the page lays it out: its area (the box the screen gives it), the
/// canvas and the photo's image view, with the zoom and the scroll position the canvas shows.
async function canvasLayout(canvas) {
  return canvas.evaluate((el) => {
    const rect = (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; };
    const photo = el.parentElement.querySelector('img.vx-canvas-image[data-tag="9910"]');
    const stages = [...document.querySelectorAll('.vx-text')].find((t) => t.textContent === 'Drawing' && t.closest('[data-axis="horizontal"]'));
    const tools = [...document.querySelectorAll('.vx-text')].find((t) => t.textContent === 'Tap');
    return {
      area: rect(el.closest('.vx-canvas-box')),
      canvas: rect(el),
      photo: photo && rect(photo),
      stagesBottom: stages ? stages.closest('[data-axis="horizontal"]').getBoundingClientRect().bottom : null,
      toolsTop: tools ? tools.closest('button').getBoundingClientRect().top : null,
      toolsLeft: tools ? tools.closest('button').getBoundingClientRect().left : null,
      zoom: Number(el.dataset.zoom),
      offset: (el.dataset.offset || '0 0').split(' ').map(Number),
    };
  });
}

/// The alpha of the marked area's highlight at a fraction of the photo, read from its image.
async function markedAlpha(canvas, fx, fy) {
  return canvas.evaluate((el, [fx, fy]) => {
    const img = el.parentElement.querySelector('img.vx-canvas-image[data-tag="9912"]');
    if (!img || !img.complete || !img.naturalWidth) return null;
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    return g.getImageData(Math.min(c.width - 1, Math.floor(fx * c.width)), Math.min(c.height - 1, Math.floor(fy * c.height)), 1, 1).data[3];
  }, [fx, fy]);
}

test('in the editor the photo fills the area its screen gives the canvas at both window sizes, and a zoomed stroke lands where it is drawn through a resize', { skip: why || false }, async () => {
  await page.getByRole('button', { name: 'Photo ' + withNobody }).click();
  await page.getByRole('heading', { name: 'Drawing' }).waitFor({ timeout: 60000 });
  const canvas = page.getByRole('img', { name: 'Drawing canvas' });
  const phone = page.viewportSize();
  // coffee.png is 600 × 400: its width fills the area's width in a tall area, its height a
  // wide one's height; either way the canvas lies in the middle of the area and shows the photo
  // whole at zoom 1, and zoom times as large when zoomed.
  const fills = (l) => l.photo && l.canvas.width > 100 &&
    (Math.abs(l.canvas.width - l.area.width) < 1 || Math.abs(l.canvas.height - l.area.height) < 1) &&
    l.canvas.width <= l.area.width + 1 && l.canvas.height <= l.area.height + 1 &&
    Math.abs(l.canvas.x + l.canvas.width / 2 - (l.area.x + l.area.width / 2)) < 1 &&
    Math.abs(l.canvas.y + l.canvas.height / 2 - (l.area.y + l.area.height / 2)) < 1 &&
    Math.abs(l.canvas.width / l.canvas.height - 1.5) < 0.02 &&
    Math.abs(l.photo.width - l.zoom * l.canvas.width) < 1 && Math.abs(l.photo.height - l.zoom * l.canvas.height) < 1;
  for (const [width, height] of [[390, 844], [1280, 800]]) {
    await page.setViewportSize({ width, height });
    let layout;
    assert.ok(await eventually(async () => fills(layout = await canvasLayout(canvas)), 30000),
      `the photo fills the canvas's area at ${width} × ${height}: ` + JSON.stringify(layout));
    // On a phone the area is all the room between the stage indicator and the tool bar's card
    // (whose padding lies above its buttons); on a desktop window the tools lie beside it, and
    // it takes most of the window's height.
    const gap = layout.toolsTop - (layout.area.y + layout.area.height);
    if (width >= 1024)
      assert.ok(layout.toolsLeft >= layout.area.x + layout.area.width && layout.area.height >= 0.7 * height,
        'the area takes the free height beside the tools: ' + JSON.stringify(layout));
    else
      assert.ok(layout.area.y - layout.stagesBottom >= 0 && layout.area.y - layout.stagesBottom < 24 && gap >= 0 && gap < 48,
        'the area takes the free height: ' + JSON.stringify(layout));
    await screenshot(page, `06d-editor-${width}x${height}`);
  }

  // Zoomed in (a pinch, as Ctrl and the wheel), then the window changes: a stroke still marks the
  // photo where it is drawn.
  await page.getByRole('button', { name: 'Brush, 8 points' }).click();
  // The brushes are drawn at their sizes (half their width), the chosen one on its mark and not
  // hidden by it: what lies at each dot's middle is the dot.
  const dots = async () => Promise.all([8, 30, 60].map((width) =>
    page.getByRole('button', { name: `Brush, ${width} points` }).evaluate((button) => {
      const dot = [...button.querySelectorAll('.vx-fill')].find((f) => getComputedStyle(f).borderRadius.endsWith('%') ||
        parseFloat(getComputedStyle(f).borderRadius) >= f.getBoundingClientRect().width / 2 - 0.5);
      if (!dot) return null;
      // The circle is painted inside the padding around it.
      const r = dot.getBoundingClientRect();
      const style = getComputedStyle(dot);
      const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return {
        width: r.width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
        height: r.height - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom),
        shown: top === dot || dot.contains(top),
      };
    })));
  let drawn;
  assert.ok(await eventually(async () => {
    drawn = await dots();
    return drawn.every((d, i) => d && Math.abs(d.width - [3.75, 15, 30][i]) < 0.5 && Math.abs(d.height - d.width) < 0.5 && d.shown);
  }), 'the brushes at their sizes, each shown: ' + JSON.stringify(drawn));
  await screenshot(page, '06e-editor-brush-chosen');
  const cases = [[2, [390, 844], [1280, 800]], [3, [1280, 800], [390, 844]]];
  for (const [zoom, from, to] of cases) {
    await page.setViewportSize({ width: from[0], height: from[1] });
    assert.ok(await eventually(async () => fills(await canvasLayout(canvas)), 30000), 'laid out at ' + from);
    let layout = await canvasLayout(canvas);
    const centre = { x: layout.canvas.x + layout.canvas.width / 2, y: layout.canvas.y + layout.canvas.height / 2 };
    await page.mouse.move(centre.x, centre.y);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -200 * Math.log(zoom / layout.zoom));
    await page.keyboard.up('Control');
    assert.ok(await eventually(async () => Math.abs((await canvasLayout(canvas)).zoom - zoom) < 1e-6), 'zoomed to ' + zoom);
    await page.setViewportSize({ width: to[0], height: to[1] });
    assert.ok(await eventually(async () => {
      layout = await canvasLayout(canvas);
      return fills(layout) && Math.abs(layout.zoom - zoom) < 1e-6;
    }, 30000), `laid out again at ${to} and still at zoom ${zoom}: ` + JSON.stringify(layout));
    // A short stroke a third of the way across the visible part, two thirds down it: the photo
    // there is at (visible point + scroll position) / (zoom × the canvas's size).
    const visible = { x: layout.canvas.width / 3, y: layout.canvas.height * 2 / 3 };
    const at = {
      x: (visible.x + layout.offset[0]) / (layout.zoom * layout.canvas.width),
      y: (visible.y + layout.offset[1]) / (layout.zoom * layout.canvas.height),
    };
    const before = (await canvasImages(canvas))[9912]?.src;
    await page.mouse.move(layout.canvas.x + visible.x, layout.canvas.y + visible.y);
    await page.mouse.down();
    for (let i = 1; i <= 4; ++i) await page.mouse.move(layout.canvas.x + visible.x + i, layout.canvas.y + visible.y);
    await page.mouse.up();
    assert.ok(await eventually(async () => {
      const fill = (await canvasImages(canvas))[9912];
      return fill?.loaded && fill.src !== before;
    }, 30000), 'the stroke is marked');
    assert.ok(await markedAlpha(canvas, at.x + 0.002, at.y) > 0, `marked where it was drawn, at ${JSON.stringify(at)} of the photo`);
    for (const stray of [[at.x * 2, at.y * 2], [at.x / 2, at.y / 2]].filter(([x, y]) => x < 1 && y < 1))
      assert.equal(await markedAlpha(canvas, ...stray), 0, `not at ${JSON.stringify(stray)}`);
    await page.getByRole('button', { name: 'Undo' }).click();
    assert.ok(await eventually(async () => !(await canvasImages(canvas))[9912]), 'undone');
  }
  await page.setViewportSize(phone);
  await backToHome();
});

test('a photo where nobody is found opens the editor with nothing marked', { skip: why || false }, async () => {
  await page.getByRole('button', { name: 'Photo ' + withNobody }).click();
  await page.getByRole('heading', { name: 'Drawing' }).waitFor({ timeout: 60000 });
  assert.equal(await page.getByRole('button', { name: 'Continue' }).isEnabled(), false, 'nothing to erase yet');
  await photoShown(page.getByRole('img', { name: 'Drawing canvas' }));
  await screenshot(page, '07-nobody-found');
  await backToHome();
});

test('the people step finds the person in a portrait and chooses them', { skip: why || false }, async () => {
  await page.getByRole('button', { name: 'Photo ' + withPerson }).click();
  await page.getByText('Looking for people in your photo…').waitFor();
  const everyone = page.getByRole('slider');
  await everyone.waitFor({ timeout: 60000 });
  assert.equal(await everyone.inputValue(), '1', 'the one person found is chosen');
  // The stage titles and the chevrons between them lie on one line.
  const stages = await page.getByText('People', { exact: true }).evaluate((title) => {
    const middle = (el) => { const r = el.getBoundingClientRect(); return r.y + r.height / 2; };
    const row = title.closest('[data-axis="horizontal"]');
    return [middle(title), ...[...row.querySelectorAll('[data-symbol="chevron.right"]')].map(middle)];
  });
  assert.ok(stages.length > 1 && stages.every((y) => Math.abs(y - stages[0]) < 1), 'on one line: ' + stages);
  // The count lies over the photo's bottom-leading corner; a tap on the person in the photo
  // leaves them out, and another takes them again.
  const count = page.getByText('1 of 1 selected');
  // Where the photo comes to rest: a busy machine can lay the screen out again after the count
  // first shows, and a tap at a point of the first box would miss the person.
  const photo = await restingBox(page, page.locator('.vx-image-frame').filter({ has: count }).last());
  const label = await count.boundingBox();
  assert.ok(Math.abs(label.x - photo.x) < 1 && Math.abs(label.y + label.height - (photo.y + photo.height)) < 1,
    'the count at the bottom-leading corner: ' + JSON.stringify([label, photo]));
  for (const [shown, value] of [['0 of 1 selected', '0'], ['1 of 1 selected', '1']]) {
    await page.mouse.click(photo.x + photo.width * 0.45, photo.y + photo.height * 0.5);
    await page.getByText(shown).waitFor();
    assert.equal(await everyone.inputValue(), value);
  }
  // "Continue" fades in as the person is chosen: it is enabled at once, and drawn in full once
  // the fade has run.
  assert.equal(await page.getByRole('button', { name: 'Continue' }).isEnabled(), true);
  await settled(page);
  await screenshot(page, '08-people');
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByRole('heading', { name: 'Drawing' }).waitFor();
  // A click waits for the button to be enabled by the person's mask.
  await page.getByRole('button', { name: 'Continue' }).click({ trial: true, timeout: 30000 });
  await photoShown(page.getByRole('img', { name: 'Drawing canvas' }));
  await screenshot(page, '09-editor');
});

test('a brush stroke in the editor marks what it reaches', { skip: why || false }, async () => {
  const canvas = page.getByRole('img', { name: 'Drawing canvas' });
  await photoShown(canvas);
  const [x, y, width, height] = (await canvasImages(canvas))[9910].box;
  const before = (await canvasImages(canvas))[9912];
  await page.getByRole('button', { name: 'Brush, 30 points' }).click();
  // Along the top-leading corner, over the flag, where the person's outline does not reach.
  await page.mouse.move(x + 20, y + 20);
  await page.mouse.down();
  for (let i = 1; i <= 10; ++i) await page.mouse.move(x + 20 + i * width * 0.02, y + 20 + i * 3);
  await page.mouse.up();
  // The person's highlight is painted again with the stroke added.
  assert.ok(await eventually(async () => {
    const fill = (await canvasImages(canvas))[9912];
    return fill?.loaded && fill.src !== before?.src;
  }, 30000), 'the marked area grows');
  await page.getByRole('button', { name: 'Continue' }).click({ trial: true });
  await screenshot(page, '10-marked');
});

test('the erase runs on the device; the original is shown for a moment; sharing downloads the result', { skip: why || false }, async () => {
  await erase();
  await settled(page);
  await screenshot(page, '11-result');
  await resultLayout();
  const after = await resultPhoto();
  const before = page.getByRole('button', { name: 'View before' });
  await before.click();
  await page.getByRole('button', { name: 'View before', disabled: true }).waitFor();
  const original = await resultPhoto();
  await screenshot(page, '12-before');
  assert.notDeepEqual(original, after, 'the original differs from the result');
  await page.getByRole('button', { name: 'View before', disabled: false }).waitFor({ timeout: 10000 });

  await page.getByRole('button', { name: 'Share' }).click();
  const sheet = page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: 'Share' }) });
  await sheet.waitFor();
  // The sheet shows a preview of the result and says its message once.
  const preview = sheet.getByRole('img', { name: 'What is shared' });
  assert.ok(await eventually(() => preview.evaluate((img) => img.complete && img.naturalWidth > 0)), 'the preview is shown');
  await screenshot(page, '13-share');
  const download = page.waitForEvent('download');
  await sheet.getByRole('link', { name: 'Download' }).click();
  const bytes = readFileSync(await (await download).path());
  assert.deepEqual([...bytes.subarray(1, 4)], [0x50, 0x4e, 0x47], 'a PNG');
  assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [512, 512], 'at the photo\'s size');
  const message = await sheet.evaluate((el) => {
    const texts = [...el.querySelectorAll('.vx-share-item strong, .vx-share-item p')].map((t) => t.textContent);
    return { texts, shared: texts.find((t) => /Vestrix/.test(t)) };
  });
  assert.ok(message.shared, 'the message is shown: ' + JSON.stringify(message.texts));
  assert.equal(message.texts.filter((t) => t === message.shared).length, 1, 'once: ' + JSON.stringify(message.texts));
  await sheet.getByRole('button', { name: 'Close' }).click();
  await sheet.waitFor({ state: 'detached' });
});

test('saved as a new photo dated today', { skip: why || false }, async () => {
  const start = Date.now();
  const photosBefore = library();
  await page.getByRole('button', { name: 'Save' }).click();
  await page.getByRole('button', { name: 'Saved' }).waitFor();
  // The first save asks for a review: its notice takes room of its own, over no control.
  await page.getByRole('status').filter({ hasText: 'this computer has no store to rate it in' }).waitFor();
  await screenshot(page, '14-saved');
  const added = library().slice(photosBefore.length);
  assert.equal(added.length, 1, 'one new photo');
  assert.ok(added[0].created.getTime() >= start - 60000, 'dated now: ' + added[0].created.toISOString());
  assert.equal(added[0].adjustment, null, 'not an edit');
});

test('the settings change the privacy mode and how results are saved', { skip: why || false }, async () => {
  await page.getByRole('link', { name: 'Change how it saves' }).click();
  const settings = page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: 'Settings' }) });
  await settings.waitFor();
  const privacy = settings.getByRole('switch', { name: 'Privacy mode' });
  assert.equal(await privacy.isChecked(), false);
  await privacy.click();
  await settings.getByRole('switch', { name: 'Privacy mode', checked: true }).waitFor();
  await settings.getByRole('button', { name: /^Save as a new photo, original date/ }).click();
  await settings.getByRole('button', { name: /^Save as a new photo, original date/ }).and(settings.locator('[aria-current="true"]')).waitFor();
  await screenshot(page, '15-settings');
  await settings.getByRole('button', { name: 'Close' }).click();
  await settings.waitFor({ state: 'detached' });
  await page.getByText("Saves as a new photo with the original's date.").waitFor();
});

test('"Edit again" opens the editor over the result', { skip: why || false }, async () => {
  await page.getByRole('button', { name: 'Edit again' }).click();
  const editor = page.getByRole('dialog').filter({ has: page.getByRole('img', { name: 'Drawing canvas' }) });
  await editor.waitFor();
  await editor.getByRole('button', { name: 'Erase again' }).waitFor();
  await photoShown(editor.getByRole('img', { name: 'Drawing canvas' }));
  await screenshot(page, '16-edit-again');
  await editor.getByRole('button', { name: 'Dismiss' }).click();
  await editor.waitFor({ state: 'detached' });
});

test("saved as a new photo with the original's date", {
  skip: why || false,
}, async () => {
  await eraseFromHome();
  const photosBefore = library();
  await page.getByRole('button', { name: 'Save' }).click();
  await page.getByRole('button', { name: 'Saved' }).waitFor();
  const added = library().slice(photosBefore.length);
  assert.equal(added.length, 1, 'one new photo');
  assert.equal(added[0].created.toISOString(), takenAt.toISOString(), "the original's date");
});

test('saved as an edit of the original, with its adjustment data', { skip: why || false }, async () => {
  await page.getByRole('link', { name: 'Change how it saves' }).click();
  const settings = page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: 'Settings' }) });
  await settings.getByRole('switch', { name: 'Privacy mode', checked: true }).waitFor();
  await settings.getByRole('button', { name: /^Edit the original/ }).click();
  await settings.getByRole('button', { name: /^Edit the original/ }).and(settings.locator('[aria-current="true"]')).waitFor();
  await settings.getByRole('button', { name: 'Close' }).click();
  await settings.waitFor({ state: 'detached' });
  await eraseFromHome();
  const photosBefore = library();
  await page.getByRole('button', { name: 'Save' }).click();
  await page.getByRole('button', { name: 'Saved' }).waitFor();
  await screenshot(page, '17-saved-as-edit');
  const photosAfter = library();
  assert.equal(photosAfter.length, photosBefore.length, 'no new photo');
  const original = photosAfter.find((photo) => photo.name === withPerson);
  assert.ok(original.format && original.adjustment > 0, 'adjustment data: ' + JSON.stringify(original));
  assert.ok(original.rendered, 'a rendered version');
});

/// Leaves an unsaved result behind: a new erase, the page hidden, the app stopped with SIGTERM and
/// started again over the same data folder; resolves once the kept result is offered.
async function keepAResultAcrossAStop(name) {
  await eraseFromHome();
  await setVisibility(page, 'hidden');
  assert.ok(await eventually(resultKept, 30000), 'the result is kept once the page is hidden');
  const { data, port } = app.server;
  assert.deepEqual(await app.server.stop({ keepData: true }), { code: 0, signal: null }, 'a clean stop');
  app.server = await startApp({ data, port });
  page = await openApp(app.context, app.server);
  await page.getByRole('heading', { name: 'Your last result' }).waitFor();
  assert.equal(await page.getByRole('heading', { name: 'Where did you hear about Vestrix?' }).count(), 0, 'no onboarding again');
  await screenshot(page, name);
}

test('an unsaved result is offered after a restart and saved from there', { skip: why || false }, async () => {
  await keepAResultAcrossAStop('18-kept-result');
  const photosBefore = library();
  await page.getByRole('button', { name: 'Save' }).click();
  await page.getByText('Saved to your photos').waitFor();
  await page.getByRole('button', { name: 'Done' }).click();
  await page.getByRole('heading', { name: 'Your last result' }).waitFor({ state: 'detached' });
  assert.equal(library().length, photosBefore.length, 'saved as an edit of the original again');
  assert.equal(resultKept(), false, 'nothing kept once saved');
});

test('an unsaved result offered after a restart can be discarded', { skip: why || false }, async () => {
  await keepAResultAcrossAStop('19-kept-again');
  const photosBefore = library();
  await page.getByRole('button', { name: 'Discard' }).click();
  const confirm = page.getByRole('alertdialog', { name: 'Discard this result? It cannot be brought back.' });
  await confirm.waitFor();
  await screenshot(page, '20-discard');
  await confirm.getByRole('button', { name: 'Discard' }).click();
  await page.getByRole('heading', { name: 'Your last result' }).waitFor({ state: 'detached' });
  await page.getByRole('heading', { name: 'Erase anything' }).waitFor();
  assert.equal(resultKept(), false, 'the kept result is gone');
  assert.equal(library().length, photosBefore.length, 'nothing saved');
});

// Last, as a card left open would cover the editor for what follows.
test('a tap in the editor offers the candidate under it, and its "Erase" marks it', { skip: why || false }, async () => {
  await openEditorOnPortrait();
  const canvas = page.getByRole('img', { name: 'Drawing canvas' });
  await photoShown(canvas);
  const [x, y, width, height] = (await canvasImages(canvas))[9910].box;
  await page.getByRole('button', { name: /Tap/ }).click();
  await page.mouse.click(x + width * 0.85, y + height * 0.3);
  // The candidates come once the object model has run over the photo, and that takes a while.
  await page.getByRole('button', { name: 'Move' }).waitFor({ timeout: tapTime });
  await screenshot(page, '21-candidates');
  await page.getByRole('button', { name: 'Erase', exact: true }).click({ timeout: 5000 });
  await page.getByRole('button', { name: 'Move' }).waitFor({ state: 'detached' });
  // A click waits for the button to be enabled by the candidate's mask.
  await page.getByRole('button', { name: 'Continue' }).click({ trial: true, timeout: 30000 });
  await screenshot(page, '22-candidate-marked');
});
