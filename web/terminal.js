// The browser's side of a node: xterm.js as an 80x25 PC screen in the PC's colours, and a small
// telnet client over the WebSocket at ./node. The node sends what a telnet caller gets (code
// page 437 and telnet commands); this script answers the negotiation, shows the text and sends
// the keys back as code page 437 bytes. The screen is scaled to the largest size that fits the
// window, in whole multiples of its 8x16 cells where they fit and smoothly below, and kept
// centred on every resize; a touch screen gets a bar of the keys a phone keyboard lacks, and a
// tap on the terminal brings the phone's keyboard up. A character that code page 437 lacks, and
// the node's bell, ring the bell here: a short tone and a flash of the screen's edge.
'use strict';
(function () {
  const IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
  const BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31;
  const TTYPE_IS = 0, TTYPE_SEND = 1;
  const COLS = 80, ROWS = 25;
  const SUB_LIMIT = 64;  // longest subnegotiation kept
  const TERMINAL_TYPE = 'ANSI';

  // Code page 437 bytes 128-255.
  const HIGH =
      'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐' +
      '└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0';
  const BYTE_OF = new Map();
  for (let i = 0; i < 128; i++) BYTE_OF.set(HIGH[i], 128 + i);

  // The sixteen PC colours, in ANSI order (black, red, green, brown, blue, magenta, cyan, grey).
  const theme = {
    background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa', cursorAccent: '#000000',
    black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
    blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
    brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55', brightYellow: '#ffff55',
    brightBlue: '#5555ff', brightMagenta: '#ff55ff', brightCyan: '#55ffff', brightWhite: '#ffffff',
  };

  const CELL_WIDTH = 8, CELL_HEIGHT = 16;
  const BELL_MS = 150, BELL_HZ = 880;
  // What a terminal sends for each key of the bar (the arrows as in cursor key mode).
  const KEYS = {
    up: () => (term.modes.applicationCursorKeysMode ? '\x1bOA' : '\x1b[A'),
    down: () => (term.modes.applicationCursorKeysMode ? '\x1bOB' : '\x1b[B'),
    enter: () => '\r',
    backspace: () => '\x7f',
    escape: () => '\x1b',
  };

  const statusLine = document.getElementById('status');
  const again = document.getElementById('again');
  const screen = document.getElementById('screen');
  const terminalBox = document.getElementById('terminal');
  const keys = document.getElementById('keys');
  const fullScreen = document.getElementById('fullscreen');
  let term = null;
  let socket = null;
  let audio = null;
  let bells = 0;
  let scale = 1;

  // Telnet state: options in effect on our side (local) and on the node's (remote).
  let local = {}, remote = {};
  let state = 'data', command = 0, subOption = 0, sub = [];

  function status(text) {
    statusLine.textContent = text;
    fit();  // the line may take another height
  }

  function send(bytes) {
    if (socket && socket.readyState === WebSocket.OPEN && bytes.length > 0)
      socket.send(new Uint8Array(bytes));
  }

  function sendSize() {
    send([IAC, SB, NAWS, 0, COLS, 0, ROWS, IAC, SE]);
  }

  // We offer binary, go-ahead suppression, the terminal type and the window size; the node may
  // take binary, echo and go-ahead suppression. Answers are sent only for changes, so that
  // nothing loops.
  const WE_WILL = new Set([BINARY, SGA, TTYPE, NAWS]);
  const THEY_MAY = new Set([BINARY, ECHO, SGA]);

  function negotiate(verb, option) {
    if (verb === DO) {
      if (!WE_WILL.has(option)) {
        send([IAC, WONT, option]);
      } else if (!local[option]) {
        local[option] = true;
        send([IAC, WILL, option]);
      }
      if (option === NAWS && local[option]) sendSize();
    } else if (verb === DONT) {
      if (local[option]) {
        local[option] = false;
        send([IAC, WONT, option]);
      }
    } else if (verb === WILL) {
      if (!THEY_MAY.has(option)) {
        send([IAC, DONT, option]);
      } else if (!remote[option]) {
        remote[option] = true;
        send([IAC, DO, option]);
      }
    } else if (verb === WONT) {
      if (remote[option]) {
        remote[option] = false;
        send([IAC, DONT, option]);
      }
    }
  }

  function subnegotiate(option, data) {
    if (option === TTYPE && data[0] === TTYPE_SEND && local[TTYPE]) {
      const name = Array.from(TERMINAL_TYPE, (c) => c.charCodeAt(0));
      send([IAC, SB, TTYPE, TTYPE_IS, ...name, IAC, SE]);
    }
  }

  // Node bytes: telnet commands are answered, the rest goes to the screen as Unicode.
  function receive(bytes) {
    let text = '';
    for (const b of bytes) {
      switch (state) {
        case 'data':
          if (b === IAC) {
            state = 'iac';
          } else {
            text += b < 128 ? String.fromCharCode(b) : HIGH[b - 128];
          }
          break;
        case 'iac':
          state = 'data';
          if (b === IAC) {
            text += HIGH[127];
          } else if (b >= WILL && b <= DONT) {
            command = b;
            state = 'option';
          } else if (b === SB) {
            state = 'sub-option';
          }
          break;
        case 'option':
          if (text) term.write(text);
          text = '';
          negotiate(command, b);
          state = 'data';
          break;
        case 'sub-option':
          subOption = b;
          sub = [];
          state = 'sub';
          break;
        case 'sub':
          if (b === IAC) {
            state = 'sub-iac';
          } else if (sub.length < SUB_LIMIT) {
            sub.push(b);
          }
          break;
        case 'sub-iac':
          if (b === SE) {
            subnegotiate(subOption, sub);
            state = 'data';
          } else {
            if (b === IAC && sub.length < SUB_LIMIT) sub.push(IAC);
            state = 'sub';
          }
          break;
      }
    }
    if (text) term.write(text);
  }

  // The bell: a short tone (once the page may play sound, after the caller's first key or tap)
  // and a flash of the screen's edge.
  function ring() {
    bells++;
    screen.classList.add('bell');
    setTimeout(() => screen.classList.remove('bell'), BELL_MS);
    if (!audio || audio.state !== 'running') return;
    const tone = audio.createOscillator();
    const level = audio.createGain();
    tone.frequency.value = BELL_HZ;
    level.gain.value = 0.1;
    tone.connect(level).connect(audio.destination);
    tone.start();
    tone.stop(audio.currentTime + BELL_MS / 1000);
  }

  function allowSound() {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return;
    if (!audio) audio = new Context();
    if (audio.state === 'suspended') audio.resume().catch(() => {});
  }

  // Keys: characters as code page 437 bytes (one it lacks rings the bell and is not sent), IAC
  // doubled, and a carriage return followed by NUL unless we send binary.
  function type(data) {
    allowSound();
    const out = [];
    for (const ch of data) {
      const code = ch.codePointAt(0);
      const b = code < 128 ? code : BYTE_OF.get(ch);
      if (b === undefined) {
        ring();
        continue;
      }
      if (b === IAC) {
        out.push(IAC, IAC);
      } else if (b === 13 && !local[BINARY]) {
        out.push(13, 0);
      } else {
        out.push(b);
      }
    }
    send(out);
  }

  function call() {
    local = {};
    remote = {};
    state = 'data';
    again.hidden = true;
    term.reset();
    status('calling\u2026');
    const url = new URL('node', location.href);
    url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
    socket = new WebSocket(url);
    socket.binaryType = 'arraybuffer';
    socket.onopen = () => status('connected');
    socket.onmessage = (event) => {
      if (event.data instanceof ArrayBuffer) {
        receive(new Uint8Array(event.data));
      } else {
        receive(new TextEncoder().encode(event.data));
      }
    };
    socket.onclose = () => {
      status('the call has ended');
      again.hidden = false;
    };
    term.focus();
  }

  // The largest scale at which the screen fits beside the rest of the page: whole multiples of
  // its cells where they fit, smooth below; the screen is centred by the page's layout.
  function fit() {
    const main = document.querySelector('main');
    const style = getComputedStyle(main);
    const padding = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
    const width = document.documentElement.clientWidth - padding;
    let besides = parseFloat(style.paddingTop) + parseFloat(style.paddingBottom);
    for (const element of main.children) {
      if (element === screen || element.hidden) continue;
      const margins = getComputedStyle(element);
      besides += element.offsetHeight + parseFloat(margins.marginTop) +
                 parseFloat(margins.marginBottom);
    }
    const height = window.innerHeight - besides;
    const drawn = terminalBox.querySelector('.xterm-screen');
    const natural = {width: (drawn && drawn.offsetWidth) || COLS * CELL_WIDTH,
                     height: (drawn && drawn.offsetHeight) || ROWS * CELL_HEIGHT};
    const room = Math.min(width / natural.width, height / natural.height);
    scale = room >= 1 ? Math.floor(room) : Math.max(room, 0.1);
    terminalBox.style.transform = `scale(${scale})`;
    screen.style.width = `${natural.width * scale}px`;
    screen.style.height = `${natural.height * scale}px`;
  }

  // The bar of keys on a touch screen: each button sends its key without taking the focus from
  // the terminal, so that a phone keyboard that is up stays up.
  function openKeyBar() {
    const touch = window.matchMedia('(pointer: coarse)').matches || navigator.maxTouchPoints > 0;
    keys.hidden = !touch;
    document.body.classList.toggle('touch', touch);
    for (const button of keys.querySelectorAll('button[data-key]')) {
      button.addEventListener('pointerdown', (event) => event.preventDefault());
      button.addEventListener('mousedown', (event) => event.preventDefault());
      button.addEventListener('click', () => {
        allowSound();
        type(KEYS[button.dataset.key]());
      });
    }
  }

  function openFullScreen() {
    const root = document.documentElement;
    if (!document.fullscreenEnabled || !root.requestFullscreen) return;
    fullScreen.hidden = false;
    fullScreen.addEventListener('click', () => {
      if (document.fullscreenElement) {
        document.exitFullscreen().catch(() => {});
      } else {
        root.requestFullscreen().catch(() => {});
      }
    });
    document.addEventListener('fullscreenchange', () => {
      fullScreen.textContent = document.fullscreenElement ? 'leave full screen' : 'full screen';
      fit();
    });
  }

  function open() {
    term = new Terminal({
      cols: COLS,
      rows: ROWS,
      fontFamily: 'ZVK437, monospace',
      fontSize: 16,
      lineHeight: 1,
      letterSpacing: 0,
      fontWeight: 'normal',
      fontWeightBold: 'normal',
      drawBoldTextInBrightColors: true,
      cursorBlink: true,
      scrollback: 0,
      theme,
    });
    term.open(terminalBox);
    term.onData(type);
    term.onBell(ring);
    // A tap on the screen focuses the terminal's input, which brings a phone's keyboard up.
    screen.addEventListener('click', () => {
      allowSound();
      term.focus();
    });
    again.addEventListener('click', call);
    openKeyBar();
    openFullScreen();
    fit();
    window.addEventListener('resize', fit);
    window.addEventListener('orientationchange', fit);
    // for the browser test and the curious
    window.zvk = {term, socket: () => socket, scale: () => scale, bells: () => bells};
    call();
  }

  document.fonts.load('16px ZVK437').then(open, open);
})();
