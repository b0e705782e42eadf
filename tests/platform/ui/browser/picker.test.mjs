// The photo picker the browser host draws, as files reach it: a batch with files the library
// cannot take, a drop and a paste, and the thumbnails of photos that are turned or transparent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { session, openApp, screenshot, makePNG } from './harness.mjs';

const app = session();

/// A PNG of `side` × `side` RGBA pixels: opaque red on its left half, fully transparent on its right.
function halfTransparentPNG(side) {
  return makePNG(side, side, { rgba: (x) => (x < side / 2 ? [255, 0, 0, 255] : [0, 0, 0, 0]) });
}

/// A landscape JPEG (`width` × `height`, made by the browser: red on its left half, blue on its
/// right) whose EXIF says to show it turned a quarter clockwise (orientation 6).
async function turnedJPEG(page, width, height) {
  const jpeg = Buffer.from(await page.evaluate(async ([width, height]) => {
    const canvas = new OffscreenCanvas(width, height);
    const g = canvas.getContext('2d');
    g.fillStyle = 'red';
    g.fillRect(0, 0, width / 2, height);
    g.fillStyle = 'blue';
    g.fillRect(width / 2, 0, width / 2, height);
    const blob = await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.95 });
    return [...new Uint8Array(await blob.arrayBuffer())];
  }, [width, height]));
  // APP1: "Exif", a big-endian TIFF header and one IFD entry, Orientation (0x0112) = 6.
  const tiff = Buffer.from([0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0]);
  const body = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const segment = Buffer.concat([Buffer.from([0xff, 0xe1, (body.length + 2) >> 8, (body.length + 2) & 0xff]), body]);
  return Buffer.concat([jpeg.subarray(0, 2), segment, jpeg.subarray(2)]);
}

/// The status line of the picker once it says something other than "Adding…".
async function pickerStatus(page, before = '') {
  const status = page.locator('.vx-picker-status');
  await page.waitForFunction((before) => {
    const text = document.querySelector('.vx-picker-status').textContent;
    return text && text !== 'Adding…' && text !== before;
  }, before);
  return status.textContent();
}

/// A thumbnail's natural size and the RGBA of its pixel at a fraction of it.
async function thumbnail(page, name, fx, fy) {
  const img = page.getByRole('button', { name: 'Photo ' + name }).locator('img');
  await img.waitFor();
  return img.evaluate(async (img, [fx, fy]) => {
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const pixel = [...g.getImageData(Math.floor(fx * c.width), Math.floor(fy * c.height), 1, 1).data];
    return { width: img.naturalWidth, height: img.naturalHeight, pixel };
  }, [fx, fy]);
}

test('a batch with files the library cannot take adds the others and names each one refused', { skip: app.skip }, async () => {
  const page = await openApp(app.context, app.server);
  assert.match(await page.locator('.vx-picker').textContent(), /JPEG, PNG or HEIF/, 'the picker says which kinds it takes');
  const files = [
    { name: 'one.png', mimeType: 'image/png', buffer: makePNG(40, 30) },
    { name: 'moving.gif', mimeType: 'image/gif', buffer: Buffer.from('GIF89a\x01\x00\x01\x00\x00\x00\x00;', 'latin1') },
    { name: 'two.png', mimeType: 'image/png', buffer: makePNG(30, 40) },
    { name: 'web.webp', mimeType: 'image/webp', buffer: Buffer.from('RIFF\x1a\x00\x00\x00WEBPVP8 ', 'latin1') },
    { name: 'three.png', mimeType: 'image/png', buffer: makePNG(20, 20) },
    { name: 'four.png', mimeType: 'image/png', buffer: makePNG(50, 20) },
  ];
  await page.getByLabel('Photo files').setInputFiles(files);
  const said = await pickerStatus(page);
  assert.match(said, /^Added 4 photos\./, said);
  assert.match(said, /moving\.gif is not a JPEG, PNG or HEIF image\./, said);
  assert.match(said, /web\.webp is not a JPEG, PNG or HEIF image\./, said);
  for (const name of ['one.png', 'two.png', 'three.png', 'four.png'])
    await page.getByRole('button', { name: 'Photo ' + name }).waitFor();
  assert.equal(await page.locator('.vx-picker-photo').count(), 4, 'only the good files went in');
  await screenshot(page, 'picker-mixed-batch');

  // A batch of bad files alone adds nothing and says why.
  await page.getByLabel('Photo files').setInputFiles([files[1]]);
  assert.equal(await pickerStatus(page, said), 'moving.gif is not a JPEG, PNG or HEIF image.');
  assert.equal(await page.locator('.vx-picker-photo').count(), 4);
});

test('a file dropped on the picker is added, and one dropped elsewhere does nothing; a pasted image is added', { skip: app.skip }, async () => {
  const page = app.context.pages()[0];
  const before = await page.locator('.vx-picker-photo').count();
  const drop = (selector, name, bytes) => page.evaluate(([selector, name, bytes]) => {
    const target = document.querySelector(selector);
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(bytes)], name, { type: 'image/png' }));
    const over = new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true });
    const dropped = new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true });
    target.dispatchEvent(over);
    target.dispatchEvent(dropped);
    // A drop whose default is not prevented opens the file in the tab in place of the app.
    return { over: over.defaultPrevented, drop: dropped.defaultPrevented };
  }, [selector, name, [...bytes]]);
  const said = await page.locator('.vx-picker-status').textContent();
  assert.deepEqual(await drop('.vx-picker-grid', 'dropped.png', makePNG(24, 24)), { over: true, drop: true });
  assert.equal(await pickerStatus(page, said), 'Added 1 photo.');
  await page.getByRole('button', { name: 'Photo dropped.png' }).waitFor();

  assert.deepEqual(await drop('.host-bar', 'elsewhere.png', makePNG(24, 24)), { over: true, drop: true });
  assert.equal(await page.locator('.vx-picker-photo').count(), before + 1, 'a drop outside the picker adds nothing');

  await page.evaluate((bytes) => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(bytes)], 'pasted.png', { type: 'image/png' }));
    document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, [...makePNG(16, 16)]);
  await page.getByRole('button', { name: 'Photo pasted.png' }).waitFor();
  assert.equal(await page.locator('.vx-picker-photo').count(), before + 2);
});

test('thumbnails show a turned photo upright once and keep a photo\'s transparency', { skip: app.skip }, async () => {
  const page = app.context.pages()[0];
  await page.getByLabel('Photo files').setInputFiles([
    { name: 'turned.jpg', mimeType: 'image/jpeg', buffer: await turnedJPEG(page, 240, 120) },
    { name: 'clear.png', mimeType: 'image/png', buffer: halfTransparentPNG(64) },
  ]);
  await page.getByRole('button', { name: 'Photo turned.jpg' }).waitFor();
  // Turned a quarter clockwise, the landscape photo stands upright with its red half on top.
  const turned = await thumbnail(page, 'turned.jpg', 0.5, 0.1);
  assert.ok(turned.height > turned.width, 'upright: ' + JSON.stringify(turned));
  assert.ok(turned.pixel[0] > 180 && turned.pixel[2] < 80, 'red at the top: ' + JSON.stringify(turned));
  const clear = await thumbnail(page, 'clear.png', 0.75, 0.5);
  assert.ok(clear.pixel[3] < 20, 'the transparent half stays transparent: ' + JSON.stringify(clear));
  const opaque = await thumbnail(page, 'clear.png', 0.25, 0.5);
  assert.ok(opaque.pixel[3] > 240 && opaque.pixel[0] > 200, 'the opaque half stays red: ' + JSON.stringify(opaque));
  await screenshot(page, 'picker-thumbnails');
});
