// Visits in a real browser: Debian's Chromium, headless, driven by puppeteer-core. It opens
// the terminal page of a running `doorhost telnet --web`, waits for the wall and the menu, moves
// the bar with the keys, adds a line, and watches the /wall page (opened before, never
// reloaded) and /wall.json show it. Then the page on a 1920x1080 monitor (its scale, centred),
// and on a phone of 390x844 (touch, mobile): no horizontal overflow, the share of the width it
// fills, the key bar tapped through the menu, the keyboard brought up by a tap on the terminal,
// a line typed (an emoji in it rings the bell) and stored; the phone turned; the /wall page on
// the phone. It prints one JSON record of what it saw; the GoogleTest around it checks the
// record and the screenshot.
//   node browser_visit.mjs BASE_URL CHROMIUM OUT_DIR LINE PHONE_LINE
import puppeteer from 'puppeteer-core';

const [base, chromium, outDir, line, phoneLine] = process.argv.slice(2);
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

// How the page lies in its window: overflow, the terminal's box, its scale.
async function layout(page) {
  return page.evaluate(() => {
    const box = document.querySelector('#terminal .xterm-screen').getBoundingClientRect();
    const keys = document.getElementById('keys');
    return {
      innerWidth: window.innerWidth, innerHeight: window.innerHeight,
      scrollWidth: document.documentElement.scrollWidth,
      bodyScrollWidth: document.body.scrollWidth,
      x: box.x, y: box.y, width: box.width, height: box.height,
      scale: window.zvk.scale(),
      keyBar: !keys.hidden,
      keyNames: [...keys.querySelectorAll('button[data-key]')].map((b) => b.dataset.key),
      keysBottom: keys.hidden ? 0 : keys.getBoundingClientRect().bottom,
      fullScreenButton: !document.getElementById('fullscreen').hidden,
    };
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
  // A zone a quarter-hour off UTC, without summer time: the wall page must show its own.
  env: {...process.env, TZ: 'Asia/Kathmandu'},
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
  // The time of the change as the reader sees it, and the page's own wording of ages.
  seen.wallChange = await wallPage.evaluate(() => ({
    text: document.getElementById('changed').textContent,
    datetime: document.getElementById('changed').getAttribute('datetime'),
    age: document.getElementById('age').textContent,
    ages: [-5000, 0, 59999, 60000, 119999, 120000, 3599999, 3600000, 7199999, 7200000,
           172799999, 172800000, 259200000].map((ms) => window.zvkWall.ageOf(ms)),
  }));
  seen.iconType = await wallPage.evaluate(async () => {
    const link = document.querySelector('link[rel="icon"]');
    const answer = await fetch(link.href);
    return answer.ok ? answer.headers.get('content-type') : `status ${answer.status}`;
  });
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

  // A large monitor: the terminal in whole multiples of its cells, centred.
  const monitor = await browser.newPage();
  monitor.on('pageerror', (error) => consoleErrors.push(String(error)));
  await monitor.setViewport({width: 1920, height: 1080, deviceScaleFactor: 1});
  await monitor.goto(base, {waitUntil: 'load'});
  await waitForScreen(monitor, (rows) => rows.some((r) => r.includes('leave')), 'the monitor menu');
  seen.monitor = await layout(monitor);
  await monitor.close();
  step('monitor');

  // A phone: touch, mobile, 390x844.
  const phone = await browser.newPage();
  phone.on('pageerror', (error) => consoleErrors.push(String(error)));
  await phone.setUserAgent('Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 ' +
                           '(KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36');
  await phone.setViewport({width: 390, height: 844, deviceScaleFactor: 3, isMobile: true,
                           hasTouch: true});
  await phone.goto(base, {waitUntil: 'load'});
  await waitForScreen(phone, (rows) => rows.some((r) => r.includes('leave')), 'the phone menu');
  await waitForBar(phone, 'add a line', 4, 'item 1 highlighted on the phone');
  seen.phone = await layout(phone);
  await phone.tap('[data-key="down"]');
  await waitForBar(phone, 'credits', 4, 'the key bar\'s Down');
  await phone.tap('[data-key="escape"]');
  await phone.tap('[data-key="up"]');
  await waitForBar(phone, 'add a line', 4, 'the key bar\'s Up');
  await phone.tap('[data-key="enter"]');
  await waitForScreen(phone, (rows) => rows[22].includes('["') && rows[22].includes('"]'),
                      'the input frame on the phone');
  await phone.tap('#screen');
  seen.phoneFocus = await phone.evaluate(
      () => document.activeElement && document.activeElement.className);
  await phone.keyboard.type(phoneLine + '\u{1F600}x', {delay: 5});
  await phone.tap('[data-key="backspace"]');
  await phone.waitForFunction(() => window.zvk.bells() > 0, {timeout: STEP_MS});
  seen.phoneBells = await phone.evaluate(() => window.zvk.bells());
  seen.phoneFocusAfterKeys = await phone.evaluate(
      () => document.activeElement && document.activeElement.className);
  await phone.tap('[data-key="enter"]');
  await waitForScreen(phone, (rows) => rows.some((r) => r.trim() === phoneLine),
                      'the phone\'s line on the wall');
  step('phone line added');
  // Turned: the terminal still fits, now by its height.
  await phone.setViewport({width: 844, height: 390, deviceScaleFactor: 3, isMobile: true,
                           hasTouch: true});
  await phone.waitForFunction(() => window.zvk.scale() < 1 &&
                                    document.querySelector('#screen').offsetHeight <= 390,
                              {timeout: STEP_MS});
  seen.phoneTurned = await layout(phone);
  // The narrowest phone: still no horizontal scrolling.
  await phone.setViewport({width: 320, height: 568, deviceScaleFactor: 2, isMobile: true,
                           hasTouch: true});
  await phone.waitForFunction(() => document.querySelector('#screen').offsetWidth <= 320,
                              {timeout: STEP_MS});
  seen.phoneNarrow = await layout(phone);
  await phone.goto(new URL('wall', base).href, {waitUntil: 'load'});
  await phone.setViewport({width: 390, height: 844, deviceScaleFactor: 3, isMobile: true,
                           hasTouch: true});
  await phone.waitForFunction(
      (wanted) => [...document.querySelectorAll('#wall .line')].some((d) => d.textContent === wanted),
      {timeout: STEP_MS, polling: 100}, phoneLine);
  seen.phoneWall = await phone.evaluate(() => ({
    innerWidth: window.innerWidth,
    scrollWidth: document.documentElement.scrollWidth,
    lines: [...document.querySelectorAll('#wall .line')].map((d) => d.textContent),
    fontSize: parseFloat(getComputedStyle(document.getElementById('wall')).fontSize),
  }));
  step('phone wall');
  seen.pageErrors = consoleErrors;
} catch (error) {
  failure = String(error && error.stack ? error.stack : error);
} finally {
  await browser.close();
}
seen.failure = failure;
process.stdout.write(JSON.stringify(seen) + '\n');
process.exit(failure ? 1 : 0);
