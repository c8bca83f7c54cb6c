// relinfo's page: the release information on the emulated PC in WebAssembly (relinfo.js),
// shown on the canvas at 4:3 fitted to the page, with the music through an AudioWorklet at the
// OPL's rate. The show starts on the first click or key, as browsers let sound start only then;
// the keys relinfo takes go to the emulated keyboard; the closing screen stays when it ends.
// Options in the address, for tests and benchmarks: keys=SCRIPT (a key script, as relinfo's
// --keys), opl=nuked|dosbox|mame, mute (no music at all), checksums (each frame's checksum
// kept in window.relinfo.checksums; on with a key script).
'use strict';

(() => {
  const AUDIO_RATE = 49716;
  const params = new URLSearchParams(location.search);
  const script = params.get('keys') || '';
  const opl = params.get('opl') || 'nuked';
  const silent = params.has('mute');
  const wantChecksums = params.has('checksums') || script !== '';

  // What the page shows and has seen, for the visitor's status line and for tests.
  const state = window.relinfo = {
    phase: 'loading',  // loading, ready, running, ended, failed
    code: null,        // the program's exit code once it has ended
    frame: 0, start: 0, preset: 0, split: 0,
    checksums: [],     // "number t_us crc" per frame, as relinfo's frame log has them
    error: null,
  };

  // KeyboardEvent.code: set-1 scan code and whether it follows E0h.
  const KEYS = {
    Escape: [0x01, false], ArrowUp: [0x48, true], ArrowDown: [0x50, true],
    PageUp: [0x49, true], PageDown: [0x51, true], Home: [0x47, true], End: [0x4F, true],
    Numpad8: [0x48, false], Numpad2: [0x50, false], Numpad9: [0x49, false],
    Numpad3: [0x51, false], Numpad7: [0x47, false], Numpad1: [0x4F, false],
  };
  const KEY_EXTENDED = 256, KEY_DOWN = 512;

  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d', {alpha: false});
  const startButton = document.getElementById('start');
  const muteButton = document.getElementById('mute');
  const status = document.getElementById('status');
  const queue = [];         // key events for the machine's next poll
  const held = new Set();   // codes down now
  let module = null;
  let image = null, imageAt = -1;
  let audioContext = null, music = null, gain = null;
  let muted = silent;

  function say(text) {
    status.textContent = text;
  }

  // The picture at 4:3 in the room the page has, as a 4:3 monitor showed it.
  function fit() {
    const bar = document.getElementById('bar').offsetHeight;
    const width = Math.max(160, Math.floor(Math.min(innerWidth, (innerHeight - bar) * 4 / 3)));
    canvas.style.width = `${width}px`;
    canvas.style.height = `${Math.floor(width * 3 / 4)}px`;
  }

  // The machine's side (pc/frontend_canvas.cpp, relinfo/page_main.cpp).
  const page = {
    open(width, height) {
      canvas.width = width;
      canvas.height = height;
      image = null;
      fit();
    },
    rows(pointer, width, first, last) {
      if (!image || imageAt !== pointer || image.width !== width) {
        const bytes = new Uint8ClampedArray(module.HEAPU8.buffer, pointer, width * canvas.height * 4);
        image = new ImageData(bytes, width, canvas.height);
        imageAt = pointer;
      }
      context.putImageData(image, 0, 0, 0, first, width, last - first + 1);
    },
    frame(number, start, preset, split) {
      state.frame = number;
      state.start = start;
      state.preset = preset;
      state.split = split;
    },
    audio(pointer, frames) {
      if (!music || muted) return;
      const samples = module.HEAP16.slice(pointer >> 1, (pointer >> 1) + frames * 2);
      music.port.postMessage(samples, [samples.buffer]);
    },
    nextKey() {
      return queue.length > 0 ? queue.shift() : -1;
    },
    visible() {
      return document.visibilityState === 'visible';
    },
    close() {},
    checksum(number, t_us, crc) {
      state.checksums.push(`${number} ${t_us} ${crc.toString(16).padStart(8, '0')}`);
    },
  };

  // Sound starts only from a click or key: the AudioContext is made then, at the OPL's rate.
  async function startAudio() {
    if (silent) return;
    try {
      audioContext = new AudioContext({sampleRate: AUDIO_RATE});
      await audioContext.audioWorklet.addModule('relinfo-audio.js');
      music = new AudioWorkletNode(audioContext, 'relinfo-music',
                                   {numberOfInputs: 0, outputChannelCount: [2]});
      gain = new GainNode(audioContext, {gain: muted ? 0 : 1});
      music.connect(gain).connect(audioContext.destination);
      await audioContext.resume();
    } catch (error) {
      music = null;
      say(`no sound here (${error.message}); the show goes on without it`);
    }
  }

  async function start() {
    if (state.phase !== 'ready') return;
    state.phase = 'running';
    startButton.hidden = true;
    await startAudio();
    say('Esc ends the show; arrows, PgUp, PgDn, Home and End move the text');
    try {
      state.code = await module.ccall('relinfo_run', 'number',
                                      ['string', 'string', 'number', 'number'],
                                      [script, opl, silent ? 1 : 0, wantChecksums ? 1 : 0],
                                      {async: true});
      state.phase = 'ended';
      say(state.code === 0 ? 'the show has ended' : `the show stopped (exit code ${state.code})`);
    } catch (error) {
      state.phase = 'failed';
      state.error = String(error);
      say(`the show failed: ${error}`);
    }
    if (audioContext) audioContext.close();
  }

  function key(event, down) {
    const entry = KEYS[event.code];
    if (state.phase === 'ready' && down) {
      event.preventDefault();
      start();
      return;
    }
    if (!entry || state.phase !== 'running') return;
    event.preventDefault();
    if (event.repeat) return;  // the emulated keyboard repeats a held key itself
    if (down === held.has(event.code)) return;
    if (down) held.add(event.code); else held.delete(event.code);
    queue.push(entry[0] | (entry[1] ? KEY_EXTENDED : 0) | (down ? KEY_DOWN : 0));
  }

  // Keys held when the page loses the keyboard come up, as they would on letting go.
  function releaseAll() {
    for (const code of held) {
      const entry = KEYS[code];
      queue.push(entry[0] | (entry[1] ? KEY_EXTENDED : 0));
    }
    held.clear();
  }

  function setMute(on) {
    muted = on;
    muteButton.textContent = muted ? 'sound on' : 'mute';
    if (gain) gain.gain.value = muted ? 0 : 1;
  }

  addEventListener('keydown', (event) => key(event, true));
  addEventListener('keyup', (event) => key(event, false));
  addEventListener('blur', releaseAll);
  addEventListener('resize', fit);
  startButton.addEventListener('click', start);
  canvas.addEventListener('click', start);
  muteButton.addEventListener('click', () => setMute(!muted));
  if (silent) {
    muteButton.disabled = true;
    muteButton.textContent = 'no sound (mute)';
  }
  fit();

  RelinfoModule({relinfoPage: page, print: (text) => console.log(text),
                 printErr: (text) => console.warn(text)})
      .then((loaded) => {
        module = loaded;
        state.phase = 'ready';
        startButton.disabled = false;
        say('click or press a key to start the show (with music)');
      })
      .catch((error) => {
        state.phase = 'failed';
        state.error = String(error);
        say(`relinfo could not load here: ${error}`);
      });
})();
