// relinfo's page in a real browser: Debian's Chromium, headless, driven by puppeteer-core. From
// the terminal page it follows the link to /relinfo of a running `doorhost telnet --web`,
// starts the show with a click, holds Down and watches the display start move, puts another tab
// in front for a while, presses Esc and waits for the end; it keeps the picture left on the canvas. Then it opens the page again with
// a key script and keeps each frame's checksum. It prints one JSON record of what it saw; the
// GoogleTest around it checks the record and the files.
//   node relinfo_page.mjs BASE_URL CHROMIUM OUT_DIR KEY_SCRIPT
import {writeFileSync} from 'node:fs';
import puppeteer from 'puppeteer-core';

const [base, chromium, outDir, script] = process.argv.slice(2);
const STEP_MS = 30000;
const seen = {steps: [], pageErrors: [], consoleErrors: []};

function step(name) {
  seen.steps.push(name);
}

async function waitFor(page, test, what, arg) {
  try {
    await page.waitForFunction(test, {timeout: STEP_MS, polling: 50}, arg);
  } catch (error) {
    const state = await page.evaluate(() => JSON.stringify(window.relinfo));
    throw new Error(`${what}: not seen (${state})`);
  }
}

// The canvas's pixels, RGB rows top first.
async function canvasRgb(page) {
  const rgba = await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let text = '';
    for (let i = 0; i < data.length; i += 0x8000)
      text += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return {width: canvas.width, height: canvas.height, base64: btoa(text)};
  });
  const bytes = Buffer.from(rgba.base64, 'base64');
  const rgb = Buffer.alloc(rgba.width * rgba.height * 3);
  for (let i = 0, j = 0; i < bytes.length; i += 4, j += 3) bytes.copy(rgb, j, i, i + 3);
  return {width: rgba.width, height: rgba.height, rgb};
}

function watch(page) {
  page.on('pageerror', (error) => seen.pageErrors.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') seen.consoleErrors.push(message.text());
  });
}

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  userDataDir: `${outDir}/profile`,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-extensions',
         '--disable-background-networking', '--force-device-scale-factor=1'],
});
let failure = null;
try {
  const page = await browser.newPage();
  watch(page);
  await page.setViewport({width: 960, height: 760, deviceScaleFactor: 1});
  await page.goto(base, {waitUntil: 'load'});
  seen.terminalLink = await page.$eval('a[href="relinfo"]', (a) => a.href);
  await Promise.all([page.waitForNavigation({waitUntil: 'load'}), page.click('a[href="relinfo"]')]);
  seen.url = page.url();
  await waitFor(page, () => window.relinfo.phase === 'ready', 'the page ready to start');
  const box = await page.$eval('#screen', (c) => ({width: c.getBoundingClientRect().width,
                                                   height: c.getBoundingClientRect().height}));
  seen.box = box;
  step('ready');

  await page.click('#start');
  await waitFor(page, () => window.relinfo.phase === 'running', 'the show running');
  seen.audio = await page.evaluate(() => document.getElementById('status').textContent);
  // The opening: the status row slides in; then the key loop.
  await new Promise((resolve) => setTimeout(resolve, 4500));
  seen.startBefore = await page.evaluate(() => window.relinfo.start);
  const before = await canvasRgb(page);
  await page.keyboard.down('ArrowDown');
  await waitFor(page, (from) => window.relinfo.start >= from + 80 * 3, 'three rows scrolled',
                seen.startBefore);
  await new Promise((resolve) => setTimeout(resolve, 500));
  await page.keyboard.up('ArrowDown');
  seen.startHeld = await page.evaluate(() => window.relinfo.start);
  const held = await canvasRgb(page);
  seen.pictureChanged = !before.rgb.equals(held.rgb);
  step('Down scrolled');

  // Another tab in front: the show goes on hidden, and on after it comes back.
  const other = await browser.newPage();
  await other.bringToFront();
  const hiddenAt = await page.evaluate(() => [window.relinfo.frame, document.visibilityState]);
  await new Promise((resolve) => setTimeout(resolve, 3000));
  const hiddenEnd = await page.evaluate(() => window.relinfo.frame);
  await page.bringToFront();
  await other.close();
  await new Promise((resolve) => setTimeout(resolve, 1000));
  seen.hidden = {visibility: hiddenAt[1], framesHidden: hiddenEnd - hiddenAt[0],
                 framesAfter: (await page.evaluate(() => window.relinfo.frame)) - hiddenEnd,
                 phase: await page.evaluate(() => window.relinfo.phase)};
  step('hidden and back');

  await page.keyboard.press('Escape');
  await waitFor(page, () => window.relinfo.phase === 'ended', 'the end of the show');
  seen.code = await page.evaluate(() => window.relinfo.code);
  await new Promise((resolve) => setTimeout(resolve, 300));
  const closing = await canvasRgb(page);
  seen.closing = {width: closing.width, height: closing.height};
  writeFileSync(`${outDir}/closing.rgb`, closing.rgb);
  seen.status = await page.evaluate(() => document.getElementById('status').textContent);
  step('Esc ended it');

  const scripted = await browser.newPage();
  watch(scripted);
  await scripted.goto(`${base}relinfo?keys=${encodeURIComponent(script)}`, {waitUntil: 'load'});
  await waitFor(scripted, () => window.relinfo.phase === 'ready', 'the scripted page ready');
  await scripted.click('#start');
  await scripted.waitForFunction(() => window.relinfo.phase === 'ended', {timeout: 120000,
                                                                            polling: 200});
  seen.scriptedCode = await scripted.evaluate(() => window.relinfo.code);
  writeFileSync(`${outDir}/checksums.txt`,
                (await scripted.evaluate(() => window.relinfo.checksums.join('\n'))) + '\n');
  step('key script played');
} catch (error) {
  failure = String(error.stack || error);
} finally {
  await browser.close();
}
seen.failure = failure;
console.log(JSON.stringify(seen));
process.exit(failure ? 1 : 0);
