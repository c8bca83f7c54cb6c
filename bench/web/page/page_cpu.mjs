// Benchmark: the CPU that relinfo's page costs in Debian's Chromium (headless), idling in the
// key loop muted and with the music, beside js-dos (DOSBox in WebAssembly, from the npm registry)
// running a DOS program that busy-polls the keyboard and the status port in text mode, beside a
// blank page, and beside the native window (relinfo --frontend sdl on a private Xvfb server,
// SDL's dummy audio). Each is started afresh, left to settle, then measured over the same span:
// CPU time is the run time of every thread of the browser's processes (or relinfo's), from
// /proc/<pid>/task/*/schedstat. Rounds interleave the kinds; min/median/max of three.
//   node page_cpu.mjs PAGE_DIR CHROMIUM RELINFO XVFB
// PAGE_BENCH_ROUNDS=N runs N rounds instead of three.
import {spawn} from 'node:child_process';
import {readdirSync, readFileSync} from 'node:fs';
import {createServer} from 'node:http';
import {dirname, extname, join} from 'node:path';
import {fileURLToPath} from 'node:url';
import {crc32} from 'node:zlib';
import puppeteer from 'puppeteer-core';

const [pageDir, chromium, relinfo, xvfb] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const jsdosDir = join(here, 'node_modules/js-dos/dist');
const SETTLE_MS = 7000, MEASURE_MS = 15000;
const ROUNDS = Number(process.env.PAGE_BENCH_ROUNDS || 3);

// The DOS program: text mode 3 and a line of text, then it reads port 3DAh and the keyboard
// port until Esc comes, as the viewer's key loop polls.
//   mov ax,3 / int 10h / mov dx,msg / mov ah,9 / int 21h / mov dx,3DAh
//   l: in al,dx / in al,60h / cmp al,1 / jne l / int 20h / msg: db '...$'
const POLL_COM = Uint8Array.from([
  0xB8, 0x03, 0x00, 0xCD, 0x10, 0xBA, 0x18, 0x01, 0xB4, 0x09, 0xCD, 0x21, 0xBA, 0xDA, 0x03,
  0xEC, 0xE4, 0x60, 0x3C, 0x01, 0x75, 0xF9, 0xCD, 0x20,
  ...Buffer.from('busy-polling ports 3DAh and 60h until Esc$')]);
const DOSBOX_CONF = '[autoexec]\nmount c .\nc:\nPOLL.COM\n';

// A zip with stored entries: js-dos's bundle (.jsdos/dosbox.conf and the program).
function zip(entries) {
  const parts = [], central = [];
  let offset = 0;
  for (const [name, data] of entries) {
    const bytes = Buffer.from(data), nameBytes = Buffer.from(name);
    const head = Buffer.alloc(30);
    head.writeUInt32LE(0x04034b50, 0); head.writeUInt16LE(20, 4);
    head.writeUInt32LE(crc32(bytes), 14); head.writeUInt32LE(bytes.length, 18);
    head.writeUInt32LE(bytes.length, 22); head.writeUInt16LE(nameBytes.length, 26);
    const entry = Buffer.alloc(46);
    entry.writeUInt32LE(0x02014b50, 0); entry.writeUInt16LE(20, 4); entry.writeUInt16LE(20, 6);
    head.copy(entry, 10, 8, 30 - 2);
    entry.writeUInt16LE(nameBytes.length, 28); entry.writeUInt32LE(offset, 42);
    parts.push(head, nameBytes, bytes);
    central.push(entry, nameBytes);
    offset += head.length + nameBytes.length + bytes.length;
  }
  const size = central.reduce((n, b) => n + b.length, 0);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0); end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10); end.writeUInt32LE(size, 12); end.writeUInt32LE(offset, 16);
  return Buffer.concat([...parts, ...central, end]);
}

const JSDOS_PAGE = `<!DOCTYPE html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="js-dos.css"><script src="js-dos.js"></script></head>
<body style="margin:0"><div id="dos" style="width:720px;height:400px"></div>
<script>Dos(document.getElementById('dos'), {url: 'poll.jsdos', pathPrefix: 'emulators/',
autoStart: true, noCloud: true, kiosk: true, backend: 'dosbox'});</script></body></html>`;

const TYPES = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
               '.wasm': 'application/wasm', '.jsdos': 'application/zip'};
const bundle = zip([['.jsdos/dosbox.conf', DOSBOX_CONF], ['POLL.COM', POLL_COM]]);
const server = createServer((request, response) => {
  const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
  let body = null;
  if (path === '/jsdos/index.html') body = JSDOS_PAGE;
  else if (path === '/jsdos/poll.jsdos') body = bundle;
  else if (!path.includes('..')) {
    const file = path.startsWith('/jsdos/') ? join(jsdosDir, path.slice(7))
               : path.startsWith('/page/') ? join(pageDir, path.slice(6)) : null;
    try { if (file) body = readFileSync(file); } catch { body = null; }
  }
  if (body === null) { response.writeHead(404).end(); return; }
  response.writeHead(200, {'Content-Type': TYPES[extname(path)] || 'application/octet-stream'});
  response.end(body);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;
// PAGE_BENCH_SERVE=1: only serve both pages, to look at them in a browser.
if (process.env.PAGE_BENCH_SERVE) {
  console.log(`${base}/page/index.html and ${base}/jsdos/index.html`);
  await new Promise(() => {});
}

// Run time of every thread of `pids` and their descendants, in nanoseconds.
function treeCpuNs(root) {
  const parent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  let total = 0;
  for (const pid of parent.keys()) {
    let p = pid;
    while (p && p !== root && parent.has(p)) p = parent.get(p);
    if (p !== root) continue;
    try {
      for (const task of readdirSync(`/proc/${pid}/task`))
        total += Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
    } catch { /* gone */ }
  }
  return total;
}

async function measure(root) {
  const begin = treeCpuNs(root), start = process.hrtime.bigint();
  await new Promise((resolve) => setTimeout(resolve, MEASURE_MS));
  const wall = Number(process.hrtime.bigint() - start);
  return 100 * (treeCpuNs(root) - begin) / wall;
}

async function inBrowser(url, click) {
  const browser = await puppeteer.launch({
    executablePath: chromium, headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-extensions',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--autoplay-policy=no-user-gesture-required'],
  });
  try {
    const page = await browser.newPage();
    await page.setViewport({width: 960, height: 720});
    await page.goto(url, {waitUntil: 'load'});
    if (click) {
      await page.waitForFunction(() => window.relinfo.phase === 'ready', {timeout: 30000});
      await page.click('#start');
    }
    await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
    const share = await measure(browser.process().pid);
    if (click) {
      const phase = await page.evaluate(() => window.relinfo.phase);
      if (phase !== 'running') throw new Error(`the page is ${phase}, not running`);
    }
    return share;
  } finally {
    await browser.close();
  }
}

async function window(muted) {
  const display = `:${90 + Math.floor(Math.random() * 100)}`;
  const x = spawn(xvfb, [display, '-screen', '0', '1024x768x24', '-nolisten', 'tcp'],
                  {stdio: 'ignore'});
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const args = ['--frontend', 'sdl'].concat(muted ? ['--mute'] : []);
  const viewer = spawn(relinfo, args, {stdio: 'ignore',
                                       env: {...process.env, DISPLAY: display,
                                             SDL_AUDIODRIVER: 'dummy'}});
  try {
    await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
    return await measure(viewer.pid);
  } finally {
    viewer.kill('SIGKILL');
    x.kill('SIGTERM');
  }
}

const kinds = [
  ['a blank page in Chromium', () => inBrowser('about:blank', false)],
  ["relinfo's page, muted", () => inBrowser(`${base}/page/index.html?mute`, true)],
  ["relinfo's page with the music", () => inBrowser(`${base}/page/index.html`, true)],
  ['js-dos: a DOS program busy-polling in text mode', () => inBrowser(`${base}/jsdos/index.html`,
                                                                       false)],
  ["relinfo's window (sdl), muted", () => window(true)],
  ["relinfo's window (sdl) with the music", () => window(false)],
];
const shares = kinds.map(() => []);
for (let round = 0; round < ROUNDS; round++)
  for (let i = 0; i < kinds.length; i++) shares[i].push(await kinds[i][1]());
server.close();

const spread = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return {min: sorted[0], median: sorted[Math.floor(sorted.length / 2)], max: sorted.at(-1)};
};
console.log(`relinfo's page in Chromium beside js-dos and the window: CPU % of one core over ` +
            `${MEASURE_MS / 1000} s, ${ROUNDS} rounds (min / median / max)`);
const medians = [];
for (let i = 0; i < kinds.length; i++) {
  const s = spread(shares[i]);
  medians.push(s.median);
  console.log(`  ${kinds[i][0].padEnd(52)} ${s.min.toFixed(1).padStart(6)} ` +
              `${s.median.toFixed(1).padStart(6)} ${s.max.toFixed(1).padStart(6)}`);
}
const [blank, muted, music, jsdos, windowMuted, windowMusic] = medians;
console.log(`  the page above a blank page: ${(muted - blank).toFixed(1)} muted, ` +
            `${(music - blank).toFixed(1)} with the music; js-dos ${(jsdos - blank).toFixed(1)}`);
console.log(`  the window: ${windowMuted.toFixed(1)} muted, ${windowMusic.toFixed(1)} with the music`);
const target = (what, figure, goal, met) =>
  console.log(`target: ${what} | ${figure} | ${goal} | ${met ? 'met' : 'NOT MET'}`);
target("relinfo's page with the music in Chromium, CPU", `${music.toFixed(1)}% of a core`,
       `at most a quarter of js-dos's (${(jsdos / 4).toFixed(1)}%)`, music <= jsdos / 4);
target("relinfo's page muted in Chromium, CPU", `${muted.toFixed(1)}% of a core`,
       `at most a quarter of js-dos's (${(jsdos / 4).toFixed(1)}%)`, muted <= jsdos / 4);
