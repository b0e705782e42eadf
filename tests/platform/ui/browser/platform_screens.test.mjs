// The platform's screens that the browser host draws: the picker imports a photo chosen in the
// browser and picks it, the share sheet downloads the item, an alert opens and closes, and the
// home control sends the app to the background and brings it back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { session, eventually, settled, restingBox, openApp, screenshot, makePNG, setVisibility } from './harness.mjs';

const app = session();

test('the picker imports a photo from the browser and picks it', { skip: app.skip }, async () => {
  const page = await openApp(app.context, app.server);
  await page.getByLabel('Photo files').setInputFiles({ name: 'gradient.png', mimeType: 'image/png', buffer: makePNG(320, 240) });
  await assert.doesNotReject(page.getByRole('status').filter({ hasText: 'Added 1 photo.' }).waitFor());
  const photo = page.getByRole('button', { name: 'Photo gradient.png' });
  await photo.waitFor();
  await screenshot(page, 'picker');
  await photo.click();
  const sheet = page.getByRole('dialog');
  await assert.doesNotReject(sheet.getByRole('heading', { name: 'Picked photo' }).waitFor());
  const image = sheet.getByRole('img', { name: 'The picked photo' });
  await image.waitFor();
  await page.waitForFunction(() => {
    const img = document.querySelector('dialog img.vx-image');
    return img && img.complete && img.naturalWidth > 0;
  });
  const natural = await image.evaluate((img) => [img.naturalWidth, img.naturalHeight]);
  assert.ok(natural[0] <= 320 * 2 && natural[0] > 0, 'sent at about the size it is shown: ' + natural);
  await screenshot(page, 'picked');
});

test('the share sheet shows the item and downloads it', { skip: app.skip }, async () => {
  const page = app.context.pages()[0];
  await page.getByRole('button', { name: 'Share photo' }).click();
  const panel = page.locator('.vx-share-panel');
  await panel.waitFor();
  await assert.doesNotReject(panel.getByText('Picked photo').waitFor());
  assert.match(await panel.locator('.vx-share-description').first().textContent(), /^PNG File · /);
  await screenshot(page, 'share-sheet');
  const download = page.waitForEvent('download');
  await panel.getByRole('link', { name: 'Download' }).click();
  const file = await (await download).path();
  const bytes = readFileSync(file);
  assert.deepEqual([...bytes.subarray(1, 4)], [0x50, 0x4e, 0x47], 'a PNG');
  await page.getByRole('button', { name: 'Dismiss' }).last().click();
  await panel.waitFor({ state: 'detached' });
});

test('an alert opens and closes, and the review prompt is a notice that blocks nothing', { skip: app.skip }, async () => {
  const page = app.context.pages()[0];
  await page.getByRole('button', { name: 'Ask for a review' }).click();
  const notice = page.getByRole('status').filter({ hasText: 'this computer has no store to rate it in' });
  await assert.doesNotReject(notice.waitFor());
  await screenshot(page, 'review');
  // However often the app asks, the prompt shows three times a year at most, as on a phone.
  await page.evaluate(() => {
    window.reviewPrompts = 0;
    new MutationObserver((changes) => {
      for (const change of changes)
        for (const node of change.addedNodes) if (node.textContent.includes('no store to rate it in')) window.reviewPrompts += 1;
    }).observe(document.body, { childList: true, subtree: true });
  });
  for (let i = 0; i < 3; ++i) {
    const seq = await page.evaluate(() => document.documentElement.dataset.seq);
    await page.getByRole('button', { name: 'Ask for a review' }).click();
    // The request comes in a patch of its own.
    await page.waitForFunction((seq) => document.documentElement.dataset.seq !== seq, seq);
  }
  assert.equal(await page.evaluate(() => window.reviewPrompts), 2, 'three prompts at most, the first included');
  await page.getByRole('button', { name: 'Show alert' }).click();
  const alert = page.getByRole('alertdialog', { name: 'Something went wrong. Please try again.' });
  await alert.waitFor();
  await screenshot(page, 'alert');
  await alert.getByRole('button', { name: 'OK' }).click();
  await alert.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Dismiss' }).click();
  await page.getByRole('heading', { name: 'Erase anything' }).waitFor();
});

test('a confirmation dialog is an alert dialog with its buttons by role and name; a scroll brings its target into view', { skip: app.skip }, async () => {
  const page = app.context.pages()[0];
  await page.getByRole('button', { name: 'Photo gradient.png' }).click();
  const ask = page.getByRole('button', { name: 'Discard', exact: true });
  const dialog = page.getByRole('alertdialog', { name: 'Discard the picked photo?' });
  for (const [button, outcome] of [['Cancel', 'Kept'], ['Discard photo', 'Discarded']]) {
    await ask.click();
    await dialog.waitFor();
    if (button === 'Cancel') {
      await screenshot(page, 'confirmation');
      assert.equal(await dialog.getByRole('button', { name: 'Discard photo' }).getAttribute('data-button-role'), 'destructive');
    }
    await dialog.getByRole('button', { name: button }).click();
    await dialog.waitFor({ state: 'detached' });
    await assert.doesNotReject(page.getByText(outcome, { exact: true }).waitFor());
  }

  await page.getByRole('button', { name: 'Show rows' }).click();
  const row = page.getByText('Row 30', { exact: true });
  await row.waitFor();
  // How far below the top of its scroll view the row is, or null when it is not wholly shown.
  const shownAt = () => row.evaluate((el) => {
    const box = el.getBoundingClientRect();
    const view = el.closest('.vx-scroll').getBoundingClientRect();
    return box.top >= view.top - 1 && box.bottom <= view.bottom + 1 ? box.top - view.top : null;
  });
  await settled(page);
  assert.equal(await shownAt(), null, 'row 30 starts out of view');
  await page.getByRole('button', { name: 'Jump to row 30' }).click();
  const at = await eventually(async () => { const y = await shownAt(); return y !== null && y < 2 ? String(y) : null; });
  assert.ok(at, 'row 30 scrolled to the top of its view');
  await screenshot(page, 'scrolled');
  await page.getByRole('button', { name: 'Dismiss' }).last().click();
  await row.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Dismiss' }).click();
  await page.getByRole('heading', { name: 'Erase anything' }).waitFor();
});

test("a view comes and goes by its transition with the change's duration, and at once under reduced motion", { skip: app.skip }, async () => {
  const page = app.context.pages()[0];
  await page.getByRole('button', { name: 'Photo gradient.png' }).click();
  await page.getByRole('button', { name: 'Show rows' }).click();
  const toggle = page.getByRole('button', { name: 'Toggle banner' });
  const banner = page.locator('[data-node]', { hasText: /^Banner$/ }).first();
  const look = () => banner.evaluate((el) => ({ transform: getComputedStyle(el).transform, opacity: getComputedStyle(el).opacity,
    transition: el.style.transition, state: el.dataset.transition || null }));

  await toggle.click();
  await banner.waitFor();
  let seen = await look();
  assert.notEqual(seen.transform, 'none', 'it comes down from the top edge');
  // It starts at the edge with no transition, and takes its transition two frames later.
  await banner.evaluate((el) => new Promise((done) => {
    const check = () => (el.style.transition.includes('transform') ? done() : requestAnimationFrame(check));
    check();
  }));
  seen = await look();
  assert.match(seen.transition, /transform 2s ease-in-out/);
  await settled(page);
  seen = await look();
  assert.ok(seen.transform === 'none' || seen.transform === 'matrix(1, 0, 0, 1, 0, 0)', seen.transform);
  assert.equal(seen.opacity, '1');

  await toggle.click();
  await page.waitForFunction(() => document.querySelector('[data-transition="leaving"]'));
  seen = await look();
  assert.equal(seen.state, 'leaving', 'it stays while it goes');
  await settled(page);
  await banner.waitFor({ state: 'detached' });

  await page.emulateMedia({ reducedMotion: 'reduce' });
  await toggle.click();
  await banner.waitFor();
  seen = await look();
  assert.equal(seen.state, null, 'no transition under reduced motion');
  assert.equal(seen.opacity, '1');
  await toggle.click();
  await banner.waitFor({ state: 'detached', timeout: 1000 });
  await page.emulateMedia({ reducedMotion: 'no-preference' });

  await page.getByRole('button', { name: 'Dismiss' }).last().click();
  await toggle.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Dismiss' }).click();
  await page.getByRole('heading', { name: 'Erase anything' }).waitFor();
});

test('a layer over or under a view lies at its alignment with its own size, and takes no press from the view elsewhere', { skip: app.skip }, async () => {
  const page = app.context.pages()[0];
  await page.getByRole('button', { name: 'Photo gradient.png' }).click();
  await page.getByRole('button', { name: 'Show rows' }).click();
  await page.getByRole('button', { name: 'Show layers' }).click();
  const box = page.getByRole('button', { name: 'Box' });
  await box.waitFor();
  await settled(page);
  const base = await box.boundingBox();
  // Where each layer lies along an axis: at the start, the middle or the end of the box.
  const place = (start, size, from, length) => {
    if (Math.abs(start - from) < 1) return 'start';
    if (Math.abs(start + size - (from + length)) < 1) return 'end';
    if (Math.abs(start + size / 2 - (from + length / 2)) < 1) return 'middle';
    return `${start}..${start + size} in ${from}..${from + length}`;
  };
  const horizontal = { leading: 'start', center: 'middle', trailing: 'end' };
  const vertical = { top: 'start', center: 'middle', bottom: 'end' };
  const cases = [
    ['topLeading', 'leading', 'top'], ['top', 'center', 'top'], ['topTrailing', 'trailing', 'top'],
    ['leading', 'leading', 'center'], ['center', 'center', 'center'], ['trailing', 'trailing', 'center'],
    ['bottomLeading', 'leading', 'bottom'], ['bottom', 'center', 'bottom'], ['bottomTrailing', 'trailing', 'bottom'],
  ];
  for (const [name, x, y] of cases) {
    const layer = await page.getByRole('button', { name, exact: true }).boundingBox();
    assert.ok(layer.width < base.width / 2 && layer.height < base.height / 2, `${name} keeps its own size: ${JSON.stringify(layer)}`);
    assert.deepEqual([place(layer.x, layer.width, base.x, base.width), place(layer.y, layer.height, base.y, base.height)],
      [horizontal[x], vertical[y]], name);
  }
  const under = await page.getByText('Under', { exact: true }).boundingBox();
  assert.deepEqual([place(under.x, under.width, base.x, base.width), place(under.y, under.height, base.y, base.height)],
    ['end', 'end'], 'the layer under the box, at its bottom-trailing corner');
  const outline = await page.locator('[data-identifier="outline"]').boundingBox();
  assert.deepEqual([outline.x, outline.y, outline.width, outline.height].map(Math.round),
    [base.x, base.y, base.width, base.height].map(Math.round), 'a shape over the box spans it');
  await screenshot(page, 'layers');

  // Between the layers the box takes the press; a layer takes its own.
  await page.mouse.click(base.x + base.width * 0.25, base.y + base.height * 0.25);
  await assert.doesNotReject(page.getByText('Box pressed 1').waitFor());
  await page.getByRole('button', { name: 'topTrailing', exact: true }).click();
  await assert.doesNotReject(page.getByText('Layer pressed topTrailing').waitFor());
  assert.equal(await eventually(async () => (await page.getByText('Box pressed 2').count()) > 0, 1000), false,
    'the layer\'s press is not the box\'s');

  await page.getByRole('button', { name: 'Dismiss' }).last().click();
  await box.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Dismiss' }).last().click();
  await page.getByRole('button', { name: 'Show layers' }).waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Dismiss' }).click();
  await page.getByRole('heading', { name: 'Erase anything' }).waitFor();
});

test('a stroke drawn with the pointer joins the canvas, typed text is submitted, a drag reports its way', { skip: app.skip }, async () => {
  const page = app.context.pages()[0];
  await page.getByRole('button', { name: 'Photo gradient.png' }).click();
  await page.getByRole('button', { name: 'Draw' }).click();
  const canvas = page.getByRole('img', { name: 'Drawing canvas' });
  await canvas.waitFor();
  await page.getByText('Strokes 0').waitFor();
  const box = await restingBox(page, canvas);
  await page.mouse.move(box.x + 40, box.y + 60);
  await page.mouse.down();
  for (let i = 1; i <= 10; ++i) await page.mouse.move(box.x + 40 + i * 20, box.y + 60 + i * 8);
  await page.mouse.up();
  await assert.doesNotReject(page.getByText('Strokes 1').waitFor());
  // A press that the system takes away adds nothing.
  await canvas.dispatchEvent('pointerdown', { pointerId: 7, clientX: box.x + 50, clientY: box.y + 200, pointerType: 'touch' });
  await canvas.dispatchEvent('pointermove', { pointerId: 7, clientX: box.x + 150, clientY: box.y + 220, pointerType: 'touch' });
  await canvas.dispatchEvent('pointercancel', { pointerId: 7, clientX: box.x + 150, clientY: box.y + 220, pointerType: 'touch' });
  await screenshot(page, 'canvas');

  // A pinch zooms about the pointer up to the canvas's limit; the wheel then pans, within the
  // zoomed content; zooming out again comes back to the whole drawing.
  const view = () => canvas.evaluate((el) => [Number(el.dataset.zoom), ...el.dataset.offset.split(' ').map(Number)]);
  const frame = await restingBox(page, canvas);
  const wheel = (deltaX, deltaY, ctrlKey) => canvas.dispatchEvent('wheel',
    { deltaX, deltaY, ctrlKey, clientX: frame.x + frame.width / 2, clientY: frame.y + frame.height / 2 });
  await wheel(0, -200, true);
  assert.ok(await eventually(async () => (await view())[0] > 2.5), 'zoomed in');
  // Messages reach the app in order, so the cancelled press was handled before the zoom was.
  assert.equal(await page.getByText('Strokes 1').count(), 1, 'a cancelled press adds no stroke');
  let [zoom, x, y] = await view();
  assert.ok(Math.abs(x - (frame.width / 2) * (zoom - 1)) < 1 && Math.abs(y - (frame.height / 2) * (zoom - 1)) < 1,
    `about the pointer: ${[zoom, x, y]} in ${JSON.stringify(frame)}`);
  for (let i = 0; i < 3; ++i) await wheel(0, -400, true);
  assert.ok(await eventually(async () => (await view())[0] === 4), 'held at the maximum zoom');
  const [, , before] = await view();
  await wheel(-100000, 30, false);
  assert.ok(await eventually(async () => { const v = await view(); return v[1] === 0 && Math.abs(v[2] - before - 30) < 1; }),
    `panned down, and left no further than the edge: ${await view()}`);
  await screenshot(page, 'canvas-zoomed');
  for (let i = 0; i < 4; ++i) await wheel(0, 800, true);
  assert.ok(await eventually(async () => { const v = await view(); return v[0] === 1 && v[1] === 0 && v[2] === 0; }), 'back to the whole drawing');

  // Typing with the caret, a backspace, then Enter submits.
  const field = page.getByRole('textbox', { name: 'Caption' });
  await field.click();
  await page.keyboard.type('Hello!');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.type('l');
  await page.keyboard.press('Enter');
  await assert.doesNotReject(page.getByText('Submitted Helllo').waitFor());

  // A drag reports its translation in the view's own coordinates.
  const area = page.locator('[data-identifier="drag_area"]');
  const at = await area.boundingBox();
  await page.mouse.move(at.x + 20, at.y + 20);
  await page.mouse.down();
  await page.mouse.move(at.x + 60, at.y + 30, { steps: 4 });
  await page.mouse.move(at.x + 120, at.y + 40, { steps: 4 });
  await page.mouse.up();
  await assert.doesNotReject(page.getByText('dragged 100 20').waitFor());
  await page.getByRole('button', { name: 'Done' }).click();
  await canvas.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Dismiss' }).click();
  await page.getByRole('heading', { name: 'Erase anything' }).waitFor();
});

test("the app's page in the system settings changes the photo access and the app hears of it", { skip: app.skip }, async () => {
  const page = app.context.pages()[0];
  await page.getByRole('button', { name: 'Photo gradient.png' }).click();
  await page.getByRole('button', { name: 'Photo access' }).click();
  const settings = page.getByRole('dialog', { name: 'Settings' });
  await settings.waitFor();
  await screenshot(page, 'system-settings');
  const expected = [['Limited Access', 'limited'], ['None', 'denied'], ['Full Access', 'authorized']];
  for (const [name, state] of expected) {
    const start = app.server.output.length;
    const radio = settings.getByRole('radio', { name });
    // The page shows the access the app last sent: a state sent before the app heard this
    // press may arrive after it and show the old choice until the app's answer comes.
    await radio.click();
    const heard = await eventually(() => app.server.output.slice(start).includes('access ' + state));
    assert.ok(heard, 'the app heard ' + state);
    assert.ok(await eventually(() => radio.isChecked()), name + ' is shown chosen');
  }
  await settings.getByRole('button', { name: 'Back to Vestrix' }).click();
  await settings.waitFor({ state: 'hidden' });
  await page.getByRole('button', { name: 'Dismiss' }).click();
  await page.getByRole('heading', { name: 'Erase anything' }).waitFor();
});

async function lifecycleSince(start, count) {
  const seen = () => app.server.output.slice(start).filter((l) => l.startsWith('lifecycle ')).map((l) => l.slice(10));
  await eventually(() => seen().length >= count);
  return seen();
}

test('the home control and hiding the page send the app to the background and back', { skip: app.skip }, async () => {
  const page = app.context.pages()[0];
  let start = app.server.output.length;
  await page.getByRole('button', { name: 'Minimise Vestrix' }).click();
  const open = page.getByRole('button', { name: 'Open Vestrix' });
  await open.waitFor();
  assert.equal(await page.getByRole('heading', { name: 'Erase anything' }).isVisible(), false);
  await open.click();
  await assert.doesNotReject(page.getByRole('heading', { name: 'Erase anything' }).waitFor());
  assert.deepEqual(await lifecycleSince(start, 3), [
    'UIApplicationWillResignActiveNotification', 'UIApplicationDidEnterBackgroundNotification',
    'UIApplicationDidBecomeActiveNotification']);

  start = app.server.output.length;
  await setVisibility(page, 'hidden');
  await setVisibility(page, 'visible');
  assert.deepEqual(await lifecycleSince(start, 3), [
    'UIApplicationWillResignActiveNotification', 'UIApplicationDidEnterBackgroundNotification',
    'UIApplicationDidBecomeActiveNotification']);
});

test('a page opened while the app is in the background brings it back, as leaving the page sent it away', { skip: app.skip }, async () => {
  const page = app.context.pages()[0];
  // What a reload or a closed tab sends as the page goes; on a busy machine it can land after
  // the next page took over.
  let start = app.server.output.length;
  await setVisibility(page, 'hidden');
  assert.deepEqual(await lifecycleSince(start, 2), [
    'UIApplicationWillResignActiveNotification', 'UIApplicationDidEnterBackgroundNotification']);
  start = app.server.output.length;
  await openApp(app.context, app.server);
  await assert.doesNotReject(page.getByRole('heading', { name: 'Erase anything' }).waitFor());
  assert.deepEqual(await lifecycleSince(start, 1), ['UIApplicationDidBecomeActiveNotification']);
});
