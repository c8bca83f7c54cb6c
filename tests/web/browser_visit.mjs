// One visit in a real browser: Debian's Chromium, headless, driven by puppeteer-core. It opens
// the terminal page of a running `doorhost telnet --web`, waits for the wall and the menu, moves
// the bar with the keys, adds a line, and watches the /wall page (opened before, never
// reloaded) and /wall.json show it. It prints one JSON record of what it saw; the GoogleTest
// around it checks the record and the screenshot.
//   node browser_visit.mjs BASE_URL CHROMIUM OUT_DIR LINE
import puppeteer from 'puppeteer-core';

const [base, chromium, outDir, line] = process.argv.slice(2);
const STEP_MS = 20000;
const seen = {steps: []};

function step(name) {
  seen.steps.push(name);
}

// The terminal's rows as text, and the colours of each cell of the rows asked for.
async function screen(page) {
  return page.evaluate(() => {
    const buffer = window.zvk.term.buffer.active;
    const rows = [];
    for (let y = 0; y < 25; y++) rows.push(buffer.getLine(y).translateToString(true));
    return rows;
  });
}

// Background palette index (ANSI order) of the first cell of a text on a row, or -1.
async function backgroundOf(page, text) {
  return page.evaluate((wanted) => {
    const buffer = window.zvk.term.buffer.active;
    for (let y = 0; y < 25; y++) {
      const row = buffer.getLine(y);
      const at = row.translateToString(false).indexOf(wanted);
      if (at < 0) continue;
      const cell = row.getCell(at);
      return cell.isBgDefault() ? 0 : cell.getBgColor();
    }
    return -1;
  }, text);
}

async function waitForScreen(page, test, what) {
  const end = Date.now() + STEP_MS;
  for (;;) {
    const rows = await screen(page);
    if (test(rows)) return rows;
    if (Date.now() > end) throw new Error(`${what}: not on the screen:\n${rows.join('\n')}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function waitForBar(page, label, index, what) {
  const end = Date.now() + STEP_MS;
  while ((await backgroundOf(page, label)) !== index) {
    if (Date.now() > end) throw new Error(`${what}: "${label}" never got background ${index}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  userDataDir: `${outDir}/profile`,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-extensions',
         '--font-render-hinting=none', '--force-device-scale-factor=1'],
});
let failure = null;
try {
  const wallPage = await browser.newPage();
  await wallPage.goto(new URL('wall', base).href, {waitUntil: 'load'});
  await wallPage.evaluate(() => { window.zvkNeverReloaded = true; });
  step('wall page open');

  const page = await browser.newPage();
  await page.setViewport({width: 800, height: 560, deviceScaleFactor: 1});
  const consoleErrors = [];
  page.on('pageerror', (error) => consoleErrors.push(String(error)));
  await page.goto(base, {waitUntil: 'load'});
  await page.waitForFunction(() => window.zvk && window.zvk.socket() &&
                                   window.zvk.socket().readyState === 1, {timeout: STEP_MS});
  step('connected');
  const opened = await waitForScreen(page, (rows) => rows.some((r) => r.includes('leave')),
                                     'the menu');
  seen.firstScreen = opened;
  await waitForBar(page, 'add a line', 4, 'item 1 highlighted');
  step('wall and menu shown');

  // The layout of the page: the terminal's screen and its cell size.
  seen.box = await page.evaluate(() => {
    const element = document.querySelector('#terminal .xterm-screen');
    const box = element.getBoundingClientRect();
    return {x: box.x, y: box.y, width: box.width, height: box.height,
            cols: window.zvk.term.cols, rows: window.zvk.term.rows,
            font: getComputedStyle(document.querySelector('#terminal .xterm-rows')).fontFamily,
            fontLoaded: document.fonts.check('16px ZVK437')};
  });
  await page.screenshot({path: `${outDir}/menu.png`,
                         clip: {x: seen.box.x, y: seen.box.y, width: seen.box.width,
                                height: seen.box.height}});
  step('screenshot');

  // The bar follows the arrows; Home, End, PgUp, PgDn and Esc leave it where it is.
  await page.keyboard.press('ArrowDown');
  await waitForBar(page, 'credits', 4, 'Down');
  await page.keyboard.press('ArrowDown');
  await waitForBar(page, 'leave', 4, 'Down again');
  await page.keyboard.press('ArrowDown');
  await waitForBar(page, 'add a line', 4, 'Down wraps');
  await page.keyboard.press('ArrowUp');
  await waitForBar(page, 'leave', 4, 'Up wraps');
  await page.keyboard.press('ArrowUp');
  await waitForBar(page, 'credits', 4, 'Up');
  for (const key of ['Home', 'End', 'PageUp', 'PageDown', 'Escape']) await page.keyboard.press(key);
  await page.keyboard.press('ArrowUp');
  await waitForBar(page, 'add a line', 4, 'Up after the other keys');
  step('keys move the bar');

  // Item 1: the input frame, then the line typed with a slip and the editing keys.
  await page.keyboard.press('Enter');
  await waitForScreen(page, (rows) => rows[22].includes('["') && rows[22].includes('"]'),
                      'the input frame');
  await page.keyboard.type(line + '!x', {delay: 5});
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  for (const key of ['Home', 'End', 'PageUp', 'PageDown', 'ArrowLeft', 'Escape'])
    await page.keyboard.press(key);
  await new Promise((resolve) => setTimeout(resolve, 200));
  await page.keyboard.press('Enter');
  await waitForScreen(page, (rows) => rows.some((r) => r.trim() === line), 'the new line');
  await waitForBar(page, 'add a line', 4, 'the menu after the line');
  step('line added');

  // The wall's page, never reloaded, and the JSON show it. The page is brought to the front and
  // watched by a timer: a tab in the background gets no animation frames, which is what
  // waitForFunction would otherwise poll on.
  await wallPage.bringToFront();
  await wallPage.waitForFunction(
      (wanted) => [...document.querySelectorAll('#wall .line')].some((d) => d.textContent === wanted),
      {timeout: STEP_MS, polling: 100}, line);
  await page.bringToFront();
  seen.wallPage = await wallPage.evaluate(
      () => [...document.querySelectorAll('#wall .line')].map((d) => d.textContent));
  seen.wallPageReloaded = await wallPage.evaluate(() => window.zvkNeverReloaded !== true);
  seen.wallColour = await wallPage.evaluate(() => getComputedStyle(document.getElementById('wall')).color);
  const json = await page.evaluate(async () => (await fetch('wall.json')).json());
  seen.wallJson = json;
  step('wall page and json follow');

  // Leave: the wipe, then the node ends the call.
  await page.keyboard.press('ArrowUp');
  await waitForBar(page, 'leave', 4, 'to leave');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.zvk.socket().readyState === 3, {timeout: STEP_MS});
  seen.status = await page.evaluate(() => document.getElementById('status').textContent);
  seen.endCursor = await page.evaluate(() => {
    const buffer = window.zvk.term.buffer.active;
    return {x: buffer.cursorX, y: buffer.cursorY,
            lastRow: buffer.getLine(buffer.baseY + 24).translateToString(true)};
  });
  step('call ended');
  seen.pageErrors = consoleErrors;
} catch (error) {
  failure = String(error && error.stack ? error.stack : error);
} finally {
  await browser.close();
}
seen.failure = failure;
process.stdout.write(JSON.stringify(seen) + '\n');
process.exit(failure ? 1 : 0);
